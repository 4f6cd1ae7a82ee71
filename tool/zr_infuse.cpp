#include "zr_infuse.h"

#include "zr_argsparse.h"
#include "zr_fv.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"
#include "zr_infuse_help.h"
#include "zr_infuse_messages.h"
#include "zr_trace.h"

#include <QFileInfo>

namespace msg = zr_infuse_messages;

namespace {

constexpr int ItemNameMaxChars = 16;

// Names are stored as UTF-8 in fixed fields of a file head.
bool nameFits(const QString &name)
{
    return name.length() <= ItemNameMaxChars && name.toUtf8().size() <= zr_fw_layout::HeadNameSize;
}

// The name as the name field will hold it and the reader give it back.
QString asStoredName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    return QString::fromUtf8(utf8.constData(), zr_fw_layout::utf8CutLength(utf8, zr_fw_layout::HeadNameSize));
}

} // namespace

ZR_Infuse::ZR_Infuse(int &argc, char **argv)
    : ZR_Console(argc, argv)
{
}

void ZR_Infuse::runCommand()
{
    // --help and --version anywhere on the command line answer instead of the command.
    const zr_infuse_help::Request request = zr_infuse_help::requested(localArguments());
    if (request != zr_infuse_help::Request::None) {
        const QString program = QFileInfo(localArguments().first()).fileName();
        emit sendOutputMessage(request == zr_infuse_help::Request::Help ? zr_infuse_help::helpText(program)
                                                                         : zr_infuse_help::versionText(program));
        QCoreApplication::exit(0);
        return;
    }
    QCoreApplication::exit(do_main());
}

void ZR_Infuse::showReadFailure(const QString &qsPath)
{
    // A positive code is the file error of the open, and the text the
    // system's reason; the message on standard output cannot say it.
    if (commonFile.errorCode() > 0)
        showErrorReason(QStringLiteral("%1: %2").arg(qsPath, commonFile.errorText()));
}

void ZR_Infuse::showImageReadFailure(const zr_fw &package)
{
    // The reader names the file and the system's reason after its prefix.
    if (package.readFailure().check != ZR_FW_CHECK::ReadError)
        return;
    static const QString Prefix = QStringLiteral("ERROR: Cannot read the image: ");
    const QString text = package.errorText();
    showErrorReason(text.startsWith(Prefix) ? text.mid(Prefix.size()) : text);
}

int ZR_Infuse::do_main()
{
    ZR_TRACE_FUNC("ZR_Infuse::do_main");

    // Records the step's code in the shell's error record, shows the one
    // message of this failure and hands the code back.
    auto fail = [this](const QString &message, int code) {
        setErrorCode(code);
        sendOutputLineMessage(message);
        return code;
    };

    const QStringList arguments = localArguments();
    ZR_ARGSPARSE args(arguments);

    if (arguments.size() == 1) {
        const QString program = QFileInfo(arguments.first()).fileName();
        emit sendOutputMessage(QStringLiteral("\n"));
        emit sendOutputMessage(msg::usageTitle().arg(program));
        emit sendOutputMessage(msg::usageHeading());
        emit sendOutputMessage(msg::usageSynopsis().arg(program));
        emit sendOutputMessage(msg::usageFw());
        emit sendOutputMessage(msg::usageOut());
        emit sendOutputMessage(msg::usageNoenc());
        emit sendOutputMessage(msg::usageAdd());
        emit sendOutputMessage(msg::usageType());
        setErrorCode(-1);
        ZR_RETURN(-1);
    }

    QString fwPath;
    int result = args.getArgString(QStringLiteral("-fw"), fwPath, QString());
    if (result != 0)
        ZR_RETURN(fail(msg::missingFw(), result));

    QString outPath;
    result = args.getArgString(QStringLiteral("-out"), outPath, QString());
    if (result != 0)
        ZR_RETURN(fail(msg::missingOut(), result));

    QString itemName;
    result = args.getArgString(QStringLiteral("-name"), itemName, QString());
    if (result != 0 && result != -19)
        ZR_RETURN(fail(msg::badName(), result));

    const bool overwrite = args.getAloneArg(QStringLiteral("-overwrite"));

    QString addPath;
    result = args.getArgString(QStringLiteral("-add"), addPath, QString());
    if (result != 0 || addPath.isEmpty())
        ZR_RETURN(fail(msg::badAdd(), result != 0 ? result : -1));

    quint32 type = 251;
    result = args.getArgUint32(QStringLiteral("-type"), &type, 251, 0, false);
    if (result != 0)
        ZR_RETURN(fail(msg::badType(), result));

    quint32 reserveAddr = 0;
    quint32 reserveSize = 0;
    QString reserveName;
    if (type == 50) {
        result = args.getArgUint32(QStringLiteral("-reserve_addr"), &reserveAddr, 0, 0, false);
        if (result != 0 || reserveAddr == 0)
            ZR_RETURN(fail(msg::badReserveAddr(), result != 0 ? result : -1));
        result = args.getArgUint32(QStringLiteral("-reserve_size"), &reserveSize, 0, 0, false);
        if (result != 0 || reserveSize == 0)
            ZR_RETURN(fail(msg::badReserveSize(), result != 0 ? result : -1));
        result = args.getArgString(QStringLiteral("-reserve_name"), reserveName, QString());
        if (result != 0 || reserveName.isEmpty())
            ZR_RETURN(fail(msg::badReserveName(), result != 0 ? result : -1));
        // The field holds 12 bytes of UTF-8; a longer name would be cut into another name.
        if (reserveName.toUtf8().size() > zr_fw_layout::HeadReserveNameSize)
            ZR_RETURN(fail(msg::badReserveName(), -1));
    }

    const bool noEncrypt = args.getAloneArg(QStringLiteral("-noenc"));

    for (const QString &key : args.getUnparsedArgs())
        sendOutputLineMessage(msg::unknownOption().arg(key));

    if (!QFileInfo::exists(addPath))
        ZR_RETURN(fail(msg::addFileMissing().arg(addPath), -1));
    if (!QFileInfo::exists(fwPath))
        ZR_RETURN(fail(msg::fwFileMissing().arg(fwPath), -1));

    const QString addFileName = QFileInfo(addPath).fileName();
    QByteArray addData = commonFile.readFile(addPath);
    if (addData.isEmpty()) {
        showReadFailure(addPath);
        ZR_RETURN(fail(msg::addFileEmpty().arg(addFileName), -1));
    }

    const QByteArray versionData = zr_fv::extractVersionData(addData);
    addData = zr_fv::extractFileData(addData);

    if (type != 50 && type != 52) {
        if (type < 100)
            ZR_RETURN(fail(msg::typeTooSmall(), -1));
        if (type > 254)
            ZR_RETURN(fail(msg::typeTooLarge(), -1));
    }

    // Names are stored as at most 16 bytes of UTF-8: refuse what would not
    // fit rather than store the item under a cut, different name.
    if (itemName.isEmpty()) {
        if (!nameFits(addFileName))
            ZR_RETURN(fail(msg::addFileNameTooLong().arg(addFileName), -1));
        itemName = addFileName;
    } else if (!nameFits(itemName)) {
        ZR_RETURN(fail(msg::nameTooLong().arg(itemName), -1));
    }

    // The image is not loaded: openImage() checks the tail, the header and
    // the file heads, and the items' data CRCs are checked while the new
    // image is written. A later step that fails checks them first, so a
    // damaged input is still the fault reported.
    zr_fw package;
    result = package.openImage(fwPath);
    if (result != 0) {
        showImageReadFailure(package);
        ZR_RETURN(fail(result == -50 ? msg::fwTooNew() : msg::fwBadFormat(), -1));
    }
    auto inputDamaged = [this, &package]() {
        if (package.verifyData() == 0)
            return false;
        showImageReadFailure(package);
        return true;
    };

    if (overwrite && (type == 100 || type == 52)) {
        result = package.removeFileItem(quint8(type), itemName);
        if (result != 0 && inputDamaged())
            ZR_RETURN(fail(msg::fwBadFormat(), -1));
        if (result != 0)
            ZR_RETURN(fail(msg::replaceMissing().arg(itemName), result));
    }

    // "v_" + a long name does not fit the name field. Set the version item
    // under the name it will be stored with, so that adding the file again
    // replaces it instead of piling up copies under the cut name.
    if (!versionData.isEmpty())
        package.setFileItem(56, asStoredName(QStringLiteral("v_") + itemName), versionData, 0, false);

    if (type == 50)
        result = package.addReserveFileItem(itemName, addData, reserveName, reserveAddr, reserveSize);
    else
        result = package.addFileItem(int(type), itemName, addData, 0);
    addData.clear();
    if (result != 0 && inputDamaged())
        ZR_RETURN(fail(msg::fwBadFormat(), -1));
    if (result == -32)
        ZR_RETURN(fail(msg::duplicateItem(), -32));
    if (result != 0)
        ZR_RETURN(fail(msg::addFailed().arg(result), result));

    package.setFileItemNoEnc(quint8(type), itemName, noEncrypt);

    result = package.package();
    if (result != 0 && inputDamaged())
        ZR_RETURN(fail(msg::fwBadFormat(), -1));
    if (result != 0)
        ZR_RETURN(fail(msg::packageFailed().arg(result), result));

    result = package.outputFwFile(outPath);
    if (result != 0 && package.readFailure().check != ZR_FW_CHECK::None) {
        showImageReadFailure(package);
        ZR_RETURN(fail(msg::fwBadFormat(), -1));
    }
    if (result != 0) {
        showErrorReason(QStringLiteral("%1: %2").arg(outPath, package.outputFailureReason()));
        ZR_RETURN(fail(msg::saveFailed().arg(result), result));
    }

    setErrorCode(0);
    sendOutputLineMessage(msg::saved().arg(outPath));
    ZR_RETURN(0);
}
