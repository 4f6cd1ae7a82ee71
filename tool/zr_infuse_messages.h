/*
 * Supplies the Chinese console texts of do_main(), which fills any "%1" and sends the result.
 * Usage lines go out one by one and so carry their own newline; an error text goes through fail()
 * together with the exit code. The texts do not pass through tr(), so an installed translation
 * does not change them here.
 */
#pragma once

#include <QString>

// Every text the add-file command shows, in one place. They reach the
// console as these Unicode texts; "%1" is filled by the caller.
namespace zr_infuse_messages {

inline QString usageTitle() { return QStringLiteral("%1 - FW文件信息增加工具\n"); }
inline QString usageHeading() { return QStringLiteral("使用方法：\n"); }
inline QString usageSynopsis()
{
    return QStringLiteral("\t %1  <-fw input_fw_file> <-out out_fw_file> <-noenc> <-add file> [-type file_type]\n");
}
inline QString usageFw() { return QStringLiteral("\t -fw    指定要添加信息的FW文件\n"); }
inline QString usageOut() { return QStringLiteral("\t -out   输出文件\n"); }
inline QString usageNoenc() { return QStringLiteral("\t -noenc 新增的文件不加密\n"); }
inline QString usageAdd() { return QStringLiteral("\t -add   要添加到FW里面的文件\n"); }
inline QString usageType() { return QStringLiteral("\t -type  添加的文件类型\n"); }

inline QString missingFw() { return QStringLiteral("错误：请通过-fw参数指定fw文件路径。"); }
inline QString missingOut() { return QStringLiteral("错误：请通过-out参数指定输出的fw文件。"); }
// Not shown for an absent -name, which is allowed and falls back to the file name of -add.
inline QString badName() { return QStringLiteral("错误：请通过-name参数指定在FW文件中名字。"); }
// Also covers an empty value: the parser reports success for it, and do_main() turns it into
// Failed.
inline QString badAdd() { return QStringLiteral("错误：-add参数错误"); }
inline QString badType() { return QStringLiteral("错误：请通过-type参数指定文件类型。"); }
inline QString badReserveAddr() { return QStringLiteral("错误：请通过-reserve_addr参数指定预留区地址。"); }
inline QString badReserveSize() { return QStringLiteral("错误：请通过-reserve_size参数指定预留区大小。"); }
inline QString badReserveName() { return QStringLiteral("错误：-reserve_name参数错误"); }
// Only a warning, sent once for each key left unread; the run goes on.
inline QString unknownOption() { return QStringLiteral("警告：未知参数:%1"); }
inline QString addFileMissing() { return QStringLiteral("错误：-add指定的文件不存在:\n%1"); }
inline QString fwFileMissing() { return QStringLiteral("错误：FW文件不存在:\n%1"); }
// Also the message when the file cannot be opened or read; the reason line shown before it tells
// the cases apart.
inline QString addFileEmpty() { return QStringLiteral("错误：-add指定的文件内容为空：%1"); }
inline QString addFileTooLarge() { return QStringLiteral("错误：-add指定的文件太大：%1"); }
inline QString typeTooSmall() { return QStringLiteral("错误：-add指定的文件类型必须大于100"); }
inline QString typeTooLarge() { return QStringLiteral("错误：-add指定的文件类型必须小于255"); }
inline QString addFileNameTooLong() { return QStringLiteral("错误：-add指定的文件名长度不能超过16个字符:%1"); }
inline QString nameTooLong() { return QStringLiteral("错误：-name指定的名字长度不能超过16个字符:%1"); }
inline QString fwTooNew() { return QStringLiteral("错误：fw文件格式比工具新，请使用最新版本工具.\n"); }
// Also used for read errors and for item data whose CRC fails only while the new image is being
// written.
inline QString fwBadFormat() { return QStringLiteral("错误：fw文件格式错误，请选择正确的FW文件.\n"); }
inline QString replaceMissing() { return QStringLiteral("错误：%1不存在，不能替换\n"); }
inline QString duplicateItem() { return QStringLiteral("错误：fw文件中已经存在要添加的文件.\n"); }
inline QString addFailed() { return QStringLiteral("错误：添加文件到FW文件失败，错误号：%1\n"); }
inline QString packageFailed() { return QStringLiteral("错误：重新FW文件失败，错误号：%1\n"); }
// Covers a failing -add file too, since that is read only during the writing.
inline QString saveFailed() { return QStringLiteral("错误：保存FW文件失败，错误号：%1\n"); }
inline QString saved() { return QStringLiteral("重新生成FW文件成功，文件保存在：\n%1\n"); }

} // namespace zr_infuse_messages
