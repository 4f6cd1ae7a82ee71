#include "zr_console.h"

#include "zr_integrity_check.h"
#include "zr_platform_console.h"
#include "zr_platform_output.h"
#include "zr_progress.h"
#include "zr_update_service.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QTextCodec>
#include <QTextStream>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The translation resource lives in the console library; a static library's
// resources must be registered by hand. Outside any namespace, as the
// macro requires.
static void initFrameworkResources()
{
    Q_INIT_RESOURCE(zr_translations);
}

namespace {

constexpr int TempDirRemoveTries = 11;

} // namespace

ZR_Console::ZR_Console(int &argc, char **argv)
    : QCoreApplication(argc, argv)
{
    initFrameworkResources();

    // Step 2: the update check's reference time: only builds uploaded later
    // count.
    startTimeMs = QDateTime::currentMSecsSinceEpoch();

    // Step 3: a tool started without a console writes to its parent's.
    zr_platform::attachParentConsole();

    for (int i = 0; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        localArgumentList.append(QString::fromLocal8Bit(raw));
#ifndef Q_OS_WIN
        // A file name is any bytes; what the locale cannot decode would be
        // opened, or written, under another name.
        if (qbaUncarriedArgument.isNull() && localArgumentList.last().toLocal8Bit() != raw)
            qbaUncarriedArgument = raw;
#endif
    }

    srand(quint32(quint64(QDateTime::currentMSecsSinceEpoch()) & 0xffffffffu));

    tempDirPath = reserveTempDirPath();

    connect(this, &ZR_Console::exitWithCode, this, &ZR_Console::exitWithCodeSlot,
            Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &ZR_Console::runStartupChain, Qt::QueuedConnection);

    translationFiles = QStringList{QStringLiteral(":/qm/framework_chinese.qm")};
    if (QLocale().language() == QLocale::Chinese)
        installTranslators();
    else
        removeTranslators();
}

ZR_Console::~ZR_Console()
{
    removeTempDir();
    updateService.reset();
    clearTranslators();
}

namespace {

#ifndef ZR_SERVICE_LINKED
// The service module where the install rules put it, relative to the
// program; a program run from the build folder takes the build's module.
QString serviceModulePath()
{
    const QString qsAppDir = QCoreApplication::applicationDirPath();
    const QString qsInstalled = QDir::cleanPath(qsAppDir + QStringLiteral("/" ZR_SERVICE_MODULE_FROM_BINDIR));
    if (QFileInfo::exists(qsInstalled))
        return qsInstalled;
    const QString qsBuildTree = QFileInfo(QStringLiteral(ZR_BUILD_TREE)).canonicalFilePath();
    const QString qsCanonicalAppDir = QFileInfo(qsAppDir).canonicalFilePath();
    if (!qsBuildTree.isEmpty() && qsCanonicalAppDir.startsWith(qsBuildTree + QLatin1Char('/')))
        return QStringLiteral(ZR_SERVICE_MODULE_IN_BUILD_TREE);
    return qsInstalled;
}
#endif

} // namespace

ZR_UpdateService *ZR_Console::updateServiceObject()
{
    if (updateService || !qsDamagedServicePath.isEmpty())
        return updateService.get();

    ZR_UpdateService::Hooks hooks;
    hooks.settled = [this] { settleUpdateCheck(); };
    hooks.newBuildWritten = [this](qint32 i32Error, const QString &qsErrorText) { setError(i32Error, qsErrorText); };
    hooks.outputLine = [this](const QString &qsLine) { sendOutputLineMessage(qsLine); };
#ifdef ZR_SERVICE_LINKED
    updateService.reset(zr_create_update_service(hooks));
#else
    // The module is part of the program: it is checked as the program file
    // is before any of its code runs. The library stays loaded for good;
    // its objects may outlive any handle here.
    const QString qsPath = serviceModulePath();
    ZR_CreateUpdateService create = nullptr;
    if (zr_integrity::verifyFile(qsPath) == zr_integrity::Result::Passed)
        create = reinterpret_cast<ZR_CreateUpdateService>(QLibrary(qsPath).resolve(ZR_CREATE_UPDATE_SERVICE_SYMBOL));
    if (!create) {
        qsDamagedServicePath = qsPath;
        return nullptr;
    }
    updateService.reset(create(hooks));
#endif
    return updateService.get();
}

QString ZR_Console::reserveTempDirPath()
{
    const QString qsBase = QDir::tempPath();
    const qint64 i64Pid = QCoreApplication::applicationPid();
    QString qsPath;
    int i = 0;
    for (;;) {
        qsPath = QString("%1/%2_%3_%4")
                     .arg(qsBase, QString::number(i64Pid), QString::number(rand()), QString::number(i));
        if (!QFileInfo::exists(qsPath) || i + 1 >= INT_MAX)
            break;
        ++i;
    }
    return qsPath + "/";
}

bool ZR_Console::createTempDir()
{
    if (tempDirCreated)
        return true;
    if (tempDirPath.isEmpty() || !zr_platform::createPrivateDirectory(tempDirPath))
        return false;
    tempDirCreated = true;
    return true;
}

void ZR_Console::removeTempDir()
{
    // The path is easy to guess, so whatever another user planted there
    // (a link to their victim's folder, a file) is not ours to remove:
    // only the directory this process made goes, and never through a link.
    if (!tempDirCreated)
        return;
    for (int iTry = 0; iTry < TempDirRemoveTries; ++iTry) {
        zr_platform::NodeInfo node;
        if (!zr_platform::inspectPath(tempDirPath, &node) || node.kind != zr_platform::NodeKind::Directory)
            return;
        if (iTry > 0)
            QThread::sleep(1);
        if (QDir(tempDirPath).removeRecursively() && !QFileInfo::exists(tempDirPath))
            return;
    }
}

void ZR_Console::refuseDamagedFile(const QString &qsPath)
{
    showOutputMessage(tr("ERROR: The program file(%1) is damaged or has been modified, "
                         "please reinstall the program")
                          .arg(QDir::toNativeSeparators(qsPath))
                      + "\n");
    QCoreApplication::exit(IntegrityCheckFailedCode);
}

void ZR_Console::runStartupChain()
{
    const zr_integrity::Result result =
        zr_integrity::verifyFile(QCoreApplication::applicationFilePath());
    if (result != zr_integrity::Result::Passed) {
        refuseDamagedFile(QCoreApplication::applicationFilePath());
        return;
    }
    if (!qsDamagedServicePath.isEmpty()) {
        refuseDamagedFile(qsDamagedServicePath);
        return;
    }

    connect(this, &ZR_Console::sendOutputMessage, this, &ZR_Console::showOutputMessage);
    checksPassed = true;
    if (updateSettled) {
        aboutToRunCommand();
        runCommand();
    }
}

void ZR_Console::startUpdateCheck()
{
    ZR_UpdateService *pService = updateServiceObject();
    if (!pService) {
        // Before the start-up checks they refuse; after them, the command
        // waiting for this check must not run.
        if (checksPassed)
            refuseDamagedFile(qsDamagedServicePath);
        return;
    }
    // The inputs are read now, so a tool may set them any time before.
    updateSettled = false;
    pService->start(updateProductName, ownChecksum, startTimeMs);
}

void ZR_Console::settleUpdateCheck()
{
    // A second settling must not run the command again.
    if (updateSettled)
        return;
    updateSettled = true;
    if (checksPassed) {
        aboutToRunCommand();
        runCommand();
    }
}

void ZR_Console::clearTranslators()
{
    for (QTranslator *pTranslator : qAsConst(translators)) {
        QCoreApplication::removeTranslator(pTranslator);
        delete pTranslator;
    }
    translators.clear();
}

void ZR_Console::translatorsChanged()
{
}

void ZR_Console::installTranslators()
{
    clearTranslators();
    for (const QString &qsFile : qAsConst(translationFiles)) {
        auto *pTranslator = new QTranslator();
        // A missing catalogue leaves the texts in English.
        (void)pTranslator->load(qsFile);
        QCoreApplication::installTranslator(pTranslator);
        translators.append(pTranslator);
    }
    translatorsChanged();
}

void ZR_Console::removeTranslators()
{
    clearTranslators();
    translatorsChanged();
}

void ZR_Console::aboutToRunCommand()
{
}

void ZR_Console::runCommand()
{
    if (!argumentsCarried()) {
        QCoreApplication::exit(-1);
        return;
    }
    const int result = toolMain();
    QCoreApplication::exit(finishOutput(result));
}

namespace {

// The bytes with those that are no UTF-8 as \xNN, and control characters too.
QString escapedBytes(const QByteArray &bytes)
{
    QString out;
    int i = 0;
    while (i < bytes.size()) {
        const uchar lead = uchar(bytes.at(i));
        const int length = lead < 0x80 ? 1 : (lead >= 0xC2 && lead < 0xE0) ? 2 : (lead >= 0xE0 && lead < 0xF0) ? 3
                                                                                  : (lead >= 0xF0 && lead < 0xF5) ? 4 : 0;
        const QByteArray piece = bytes.mid(i, qMax(length, 1));
        const QString decoded = QString::fromUtf8(piece);
        if (length > 0 && piece.size() == length && decoded.toUtf8() == piece && !decoded.contains(QChar(0xFFFD))
            && (length > 1 || (lead >= 0x20 && lead != 0x7F))) {
            out += decoded;
            i += length;
        } else {
            out += QStringLiteral("\\x%1").arg(uint(lead), 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return out;
}

void dropQtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fputs(qPrintable(message), stderr);
        std::abort();
    }
}

} // namespace

void ZR_Console::keepQtMessagesFromUser()
{
    qInstallMessageHandler(dropQtMessage);
}

bool ZR_Console::argumentsCarried()
{
    if (qbaUncarriedArgument.isNull())
        return true;
    showOutputMessage(QStringLiteral("ERROR: The argument \"%1\" is no text in the system's encoding (%2); "
                                     "name the file in it\n")
                          .arg(escapedBytes(qbaUncarriedArgument),
                               QString::fromLatin1(QTextCodec::codecForLocale()->name())));
    return false;
}

int ZR_Console::outputFailureCode(int) const
{
    return -4;
}

int ZR_Console::finishOutput(int i32Result)
{
    if (std::fflush(stdout) != 0 && !bOutputFailed) {
        bOutputFailed = true;
        qsOutputFailure = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!bOutputFailed)
        return i32Result;
    showErrorReason(QStringLiteral("standard output: %1").arg(qsOutputFailure));
    return outputFailureCode(i32Result);
}

int ZR_Console::toolMain()
{
    return -30;
}

void ZR_Console::showOutputMessage(QString qsMessage)
{
    // A progress line shown on the terminal goes first, or the text would
    // follow it on its line.
    ZR_Progress::clearShown();
    // A Windows console takes the text as Unicode; pipes and files get the
    // code page's bytes.
    if (zr_platform::writeConsoleText(stdout, qsMessage))
        return;
    // Every write is checked: a script must not take a full disk or a
    // closed pipe for a result.
    const QByteArray bytes = qsMessage.toLocal8Bit();
    if (bOutputFailed)
        return;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size())
        || std::fflush(stdout) != 0) {
        bOutputFailed = true;
        qsOutputFailure = QString::fromLocal8Bit(std::strerror(errno));
    }
}

void ZR_Console::showErrorReason(const QString &qsText) const
{
    ZR_Progress::clearShown();
    const QString program = QFileInfo(localArgumentList.value(0)).completeBaseName();
    QTextStream err(stderr, QIODevice::WriteOnly);
    err << program << QStringLiteral(": ") << qsText << QLatin1Char('\n');
    err.flush();
}

void ZR_Console::exitWithCodeSlot(int code)
{
    QCoreApplication::exit(code);
}

void ZR_Console::showVersionInfo(QString qsProductName, QString qsCopyRightText,
                                 QString qsProductDescription, QString qsDate, QString qsTime)
{
    const QString qsStars = QString(78, QLatin1Char('*')) + "\n";
    emit sendOutputMessage(qsStars);
    emit sendOutputMessage("*\n");
    emit sendOutputMessage("*    " + qsProductName + "\n");
    if (!qsProductDescription.isEmpty())
        emit sendOutputMessage("*    " + qsProductDescription + "\n");
    emit sendOutputMessage(QString("*    Built on %1 - %2\n").arg(qsDate, qsTime));
    emit sendOutputMessage("*    " + qsCopyRightText + "\n");
    emit sendOutputMessage("*\n");
    emit sendOutputMessage(qsStars);
}

void ZR_Console::sendOutputLineMessage(QString qsMessage)
{
    emit sendOutputMessage(qsMessage + "\n");
}

