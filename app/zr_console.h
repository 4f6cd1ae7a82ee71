#pragma once

#include "zr_common.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTranslator>

#include <memory>

// The update service is only declared here: it lives in a module that is
// loaded when a check is started (zr_update_service.h).
class ZR_UpdateService;

// Application shell of the console tools. It captures the arguments,
// attaches to the parent console, reserves a private temporary directory
// path, installs the Chinese framework translation on Chinese systems,
// checks its own executable and then runs the tool's command exactly once;
// the command's result ends the event loop and becomes the exit code.
//
// A tool derives from it and overrides runCommand() or toolMain(). All of
// its text goes through sendOutputMessage(), which is printed only once the
// start-up checks have passed.
class ZR_Console : public QCoreApplication, public zr_common
{
    Q_OBJECT

public:
    // Exit code when the executable fails its start-up integrity check;
    // the command is not run then.
    static constexpr int IntegrityCheckFailedCode = -99;

    // argc is held by reference by QCoreApplication, so it must outlive
    // the application object (pass main's argc straight through).
    ZR_Console(int &argc, char **argv);
    ~ZR_Console() override;

    const QStringList &localArguments() const { return localArgumentList; }

    // One line "<program>: <text>" on standard error: the system's reason
    // behind a failure whose message on standard output callers parse and
    // which therefore stays as it is.
    void showErrorReason(const QString &qsText) const;

signals:
    void sendOutputMessage(QString qsMessage);
    void exitWithCode(int code);

public slots:
    void showVersionInfo(QString qsProductName, QString qsCopyRightText,
                         QString qsProductDescription = QString(),
                         QString qsDate = QString("%1").arg(QStringLiteral(__DATE__)),
                         QString qsTime = QString("%1").arg(QStringLiteral(__TIME__)));
    void sendOutputLineMessage(QString qsMessage);

protected slots:
    virtual void translatorsChanged();
    virtual void installTranslators();
    virtual void removeTranslators();
    virtual void aboutToRunCommand();
    virtual void runCommand();
    virtual int toolMain();

private slots:
    void showOutputMessage(QString qsMessage);
    void exitWithCodeSlot(int code);
    void runStartupChain();

protected:
    // Starts an update check with the inputs below as they are now; the
    // command then waits until the check settles.
    void startUpdateCheck();
    // Marks the update check as done; runs the command if the start-up
    // checks have already passed, so it runs once, from whichever of the
    // two comes second. Settling a settled check does nothing.
    void settleUpdateCheck();

    bool updateSettled = true;
    bool checksPassed = false;
    QStringList localArgumentList;
    QString tempDirPath;
    bool tempDirCreated = false;
    QList<QTranslator *> translators;
    QStringList translationFiles;

    // Inputs of the update check, read when it starts; nothing in this
    // tool sets them, and nothing starts a check, so no request is ever sent.
    QString ownChecksum;
    QString updateProductName;
    qint64 startTimeMs = 0;

    // The update service (its client in a thread of its own and the check
    // its replies drive), made on first use: loading it loads the network
    // libraries. Null when its module cannot be had; the start-up checks
    // then refuse to run the command, as for a damaged program file.
    ZR_UpdateService *updateServiceObject();

    // A path under the system temporary directory that does not exist yet.
    static QString reserveTempDirPath();
    // False, with the refusal printed, when an argument cannot be carried
    // exactly: bytes that are no text in the system's encoding would name
    // another file than the one given. Called before anything is read.
    bool argumentsCarried();
    // Flushes standard output and checks every write to it: a failure (a
    // full disk, a closed pipe) is shown with the system's reason on
    // standard error and turns the result into outputFailureCode(). Returns
    // the exit code.
    int finishOutput(int i32Result);
    // The exit code when standard output could not be written: -4.
    virtual int outputFailureCode(int i32Result) const;

    // Creates the directory at tempDirPath, private to the user; teardown
    // removes only a directory made here. False when something already
    // exists at the path or it cannot be made.
    bool createTempDir();

public:
    // Qt's own warnings ("QDir::mkpath: ...") are no message of the tool
    // and never reach the user; the tool says what failed in its own words.
    static void keepQtMessagesFromUser();

private:
    std::unique_ptr<ZR_UpdateService> updateService;
    QString qsDamagedServicePath; // the service module that failed its check or its loading
    void refuseDamagedFile(const QString &qsPath);
    void clearTranslators();
    QByteArray qbaUncarriedArgument; // the first argument that is no text in the system's encoding
    bool bOutputFailed = false;
    QString qsOutputFailure;
    void removeTempDir();
};
