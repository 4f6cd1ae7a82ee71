#include "zr_infuse.h"

#include "zr_add_step.h"
#include "zr_argsparse.h"
#include "zr_fw.h"
#include "zr_fw_layout.h"
#include "zr_infuse_help.h"
#include "zr_infuse_messages.h"
#include "zr_progress.h"
#include "zr_tool_codes.h"
#include "zr_trace.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace msg = zr_infuse_messages;
namespace codes = zr_tool_codes;

namespace {

constexpr int ItemNameMaxChars = 16;

// Why a path that does not look like an existing file cannot be reached,
// when it is more than a missing name (a link loop, a folder without search
// permission); empty otherwise.
QString unreachableReason(const QString &path)
{
    QFile file(path);
    errno = 0;
    if (file.open(QIODevice::ReadOnly))
        return QString();
#ifdef Q_OS_UNIX
    if (errno == ENOENT || errno == ENOTDIR)
        return QString();
    return file.errorString();
#else
    return QString();
#endif
}

// Names are stored as UTF-8 in fixed fields of a file head.
bool nameFits(const QString &name)
{
    return name.length() <= ItemNameMaxChars && name.toUtf8().size() <= zr_fw_layout::HeadNameSize;
}


} // namespace

ZR_Infuse::ZR_Infuse(int &argc, char **argv)
    : ZR_Console(argc, argv)
{
}

void ZR_Infuse::runCommand()
{
    if (!argumentsCarried()) {
        QCoreApplication::exit(-1);
        return;
    }
    // --help and --version anywhere on the command line answer instead of the command.
    const zr_infuse_help::Request request = zr_infuse_help::requested(localArguments());
    if (request != zr_infuse_help::Request::None) {
        const QString program = QFileInfo(localArguments().first()).fileName();
        emit sendOutputMessage(request == zr_infuse_help::Request::Help ? zr_infuse_help::helpText(program)
                                                                         : zr_infuse_help::versionText(program));
        QCoreApplication::exit(finishOutput(0));
        return;
    }
    const int result = do_main();
    QCoreApplication::exit(finishOutput(result));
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

void ZR_Infuse::showChangedInput(const QString &qsPath, const zr_fw &package)
{
    // Found while the image was written: the bytes read then are not the
    // bytes the input held when it was opened, or never matched.
    if (package.readFailure().check == ZR_FW_CHECK::DataCrc) {
        static const QString Prefix = QStringLiteral("ERROR: ");
        QString text = package.errorText();
        if (text.startsWith(Prefix))
            text = text.mid(Prefix.size());
        showErrorReason(QStringLiteral("%1: %2 (the image is damaged, or changed while it was read)")
                            .arg(qsPath, text));
        return;
    }
    showImageReadFailure(package);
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
        setErrorCode(codes::Failed);
        ZR_RETURN(codes::Failed);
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
    if (result != 0 && result != codes::Missing)
        ZR_RETURN(fail(msg::badName(), result));

    const bool overwrite = args.getAloneArg(QStringLiteral("-overwrite"));

    QString addPath;
    result = args.getArgString(QStringLiteral("-add"), addPath, QString());
    if (result != 0 || addPath.isEmpty())
        ZR_RETURN(fail(msg::badAdd(), result != 0 ? result : codes::Failed));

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
            ZR_RETURN(fail(msg::badReserveAddr(), result != 0 ? result : codes::Failed));
        result = args.getArgUint32(QStringLiteral("-reserve_size"), &reserveSize, 0, 0, false);
        if (result != 0 || reserveSize == 0)
            ZR_RETURN(fail(msg::badReserveSize(), result != 0 ? result : codes::Failed));
        result = args.getArgString(QStringLiteral("-reserve_name"), reserveName, QString());
        if (result != 0 || reserveName.isEmpty())
            ZR_RETURN(fail(msg::badReserveName(), result != 0 ? result : codes::Failed));
        // The field holds 12 bytes of UTF-8; a longer name would be cut into another name.
        if (reserveName.toUtf8().size() > zr_fw_layout::HeadReserveNameSize)
            ZR_RETURN(fail(msg::badReserveName(), codes::Failed));
    }

    const bool noEncrypt = args.getAloneArg(QStringLiteral("-noenc"));

    for (const QString &key : args.getUnparsedArgs())
        sendOutputLineMessage(msg::unknownOption().arg(key));

    if (!QFileInfo::exists(addPath)) {
        const QString reason = unreachableReason(addPath);
        if (!reason.isEmpty())
            showErrorReason(QStringLiteral("%1: %2").arg(addPath, reason));
        ZR_RETURN(fail(msg::addFileMissing().arg(addPath), codes::Failed));
    }
    if (!QFileInfo::exists(fwPath)) {
        const QString reason = unreachableReason(fwPath);
        if (!reason.isEmpty())
            showErrorReason(QStringLiteral("%1: %2").arg(fwPath, reason));
        ZR_RETURN(fail(msg::fwFileMissing().arg(fwPath), codes::Failed));
    }

    const QString addFileName = QFileInfo(addPath).fileName();
    // Opened once and read only while the image is written; a stream is
    // copied beside the output first.
    ZR_ITEM_DATA addData;
    QString readReason;
    const ZR_ADD_STEP::Opened addRead = ZR_ADD_STEP::openData(addPath, false, outPath, addData, readReason);
    if (addRead == ZR_ADD_STEP::Opened::TooLarge) {
        showErrorReason(QStringLiteral("%1: File too large: %2, at most %3 bytes fit an image")
                            .arg(addPath, readReason, QString::number(zr_fw::maxImageSize(false))));
        ZR_RETURN(fail(msg::addFileTooLarge().arg(addFileName), codes::Failed));
    }
    if (addRead == ZR_ADD_STEP::Opened::Failed || addData.isEmpty()) {
        if (!readReason.isEmpty())
            showErrorReason(QStringLiteral("%1: %2").arg(addPath, readReason));
        ZR_RETURN(fail(msg::addFileEmpty().arg(addFileName), codes::Failed));
    }

    // A container gives its payload and version information; any other
    // file is added as it is.
    ZR_ITEM_DATA versionData;
    ZR_ADD_STEP::unwrap(addData, versionData);

    if (type != 50 && type != 52) {
        if (type < 100)
            ZR_RETURN(fail(msg::typeTooSmall(), codes::Failed));
        if (type > 254)
            ZR_RETURN(fail(msg::typeTooLarge(), codes::Failed));
    }

    // Names are stored as at most 16 bytes of UTF-8: refuse what would not
    // fit rather than store the item under a cut, different name.
    if (itemName.isEmpty()) {
        if (!nameFits(addFileName))
            ZR_RETURN(fail(msg::addFileNameTooLong().arg(addFileName), codes::Failed));
        itemName = addFileName;
    } else if (!nameFits(itemName)) {
        ZR_RETURN(fail(msg::nameTooLong().arg(itemName), codes::Failed));
    }

    // The image is not loaded: openImage() checks the tail, the header and
    // the file heads, and the items' data CRCs are checked while the new
    // image is written. A later step that fails checks them first, so a
    // damaged input is still the fault reported.
    zr_fw package;
    result = package.openImage(fwPath);
    if (result != 0) {
        showImageReadFailure(package);
        ZR_RETURN(fail(result == codes::NewerFormat ? msg::fwTooNew() : msg::fwBadFormat(), codes::Failed));
    }
    auto inputDamaged = [this, &package]() {
        if (package.verifyData() == 0)
            return false;
        showImageReadFailure(package);
        return true;
    };

    ZR_ADD_STEP step;
    step.type = quint8(type);
    step.name = itemName;
    step.data = addData;
    step.versionData = versionData;
    step.noEncrypt = noEncrypt;
    step.overwrite = overwrite;
    step.reserveAddress = reserveAddr;
    step.reserveSize = reserveSize;
    step.reserveName = reserveName;
    addData.clear();
    ZR_ADD_STEP::Stage stage = ZR_ADD_STEP::Stage::None;
    result = step.apply(package, &stage);
    step.data.clear();
    // An edit that fails on a damaged input reports the damage.
    if (result != 0 && inputDamaged())
        ZR_RETURN(fail(msg::fwBadFormat(), codes::Failed));
    if (stage == ZR_ADD_STEP::Stage::Remove)
        ZR_RETURN(fail(msg::replaceMissing().arg(itemName), result));
    if (result == codes::Exists)
        ZR_RETURN(fail(msg::duplicateItem(), codes::Exists));
    if (result != 0)
        ZR_RETURN(fail(msg::addFailed().arg(result), result));

    // A layout the format cannot hold is refused as such: whether the items'
    // data is damaged changes nothing about it, so it is not read for that.
    result = package.package();
    if (result != 0) {
        // Too large or too small for the format: the reader's own limits.
        static const QString Prefix = QStringLiteral("ERROR: ");
        const QString text = package.errorText();
        showErrorReason(QStringLiteral("%1: %2").arg(outPath, text.startsWith(Prefix) ? text.mid(Prefix.size()) : text));
        ZR_RETURN(fail(msg::packageFailed().arg(result), result));
    }

    // On a terminal, long runs show how far the writing has got; standard
    // output, which scripts parse, stays as it is.
    ZR_Progress progress(QFileInfo(arguments.first()).fileName(), true);
    package.setProgress([&progress](qint64 done, qint64 total) { progress.update(done, total); });
    result = package.outputFwFile(outPath);
    progress.finish();
    if (result != 0 && package.outsideInputFailed()) {
        // The file to add could not be read as it was when it was opened.
        static const QString Prefix = QStringLiteral("ERROR: ");
        const QString text = package.errorText();
        showErrorReason(text.startsWith(Prefix) ? text.mid(Prefix.size()) : text);
        ZR_RETURN(fail(msg::saveFailed().arg(result), result));
    }
    if (result != 0 && package.readFailure().check != ZR_FW_CHECK::None) {
        showChangedInput(fwPath, package);
        ZR_RETURN(fail(msg::fwBadFormat(), codes::Failed));
    }
    if (result != 0) {
        showErrorReason(QStringLiteral("%1: %2").arg(outPath, package.outputFailureReason()));
        ZR_RETURN(fail(msg::saveFailed().arg(result), result));
    }

    setErrorCode(codes::Ok);
    sendOutputLineMessage(msg::saved().arg(outPath));
    ZR_RETURN(codes::Ok);
}
