// The update service behind ZR_UpdateService: the client in a worker thread
// of its own and the check in the thread that creates the service.
#include "zr_update_service.h"

#include "zr_hub_client.h"
#include "zr_update_check.h"

#include <QThread>

namespace {

class UpdateService final : public ZR_UpdateService
{
public:
    explicit UpdateService(const ZR_UpdateService::Hooks &hooks)
    {
        // The client serves its requests in the worker thread; its replies
        // reach the check queued on the creating thread.
        client.moveToWorkerThread(&thread);
        QObject::connect(&client, &ZR_hubClient::serverTimeReply, &check, &ZR_UpdateCheck::serverTimeReply);
        QObject::connect(&client, &ZR_hubClient::fileListReply, &check, &ZR_UpdateCheck::fileListReply);
        QObject::connect(&client, QOverload<qint32, ZR_FILE_LIST_ITEM>::of(&ZR_hubClient::fileDownloadDone),
                         &check, &ZR_UpdateCheck::handleFileDownloadDone);
        if (hooks.settled)
            QObject::connect(&check, &ZR_UpdateCheck::settled, &check, hooks.settled);
        if (hooks.newBuildWritten)
            QObject::connect(&check, &ZR_UpdateCheck::newBuildWritten, &check, hooks.newBuildWritten);
        if (hooks.outputLine)
            QObject::connect(&check, &ZR_UpdateCheck::outputLine, &check, hooks.outputLine);
        thread.start(QThread::InheritPriority);
    }

    ~UpdateService() override
    {
        // The client must not outlive the wait for its thread.
        thread.quit();
        thread.wait();
    }

    QObject *checkObject() override { return &check; }
    void setProgramDirectory(const QString &qsDir) override { check.setProgramDirectory(qsDir); }
    void start(const QString &qsProductName, const QString &qsOwnChecksum, qint64 i64StartTimeMs) override
    {
        check.setProductName(qsProductName);
        check.setOwnChecksum(qsOwnChecksum);
        check.setStartTimeMs(i64StartTimeMs);
        check.start();
    }

private:
    // Declared first so that it is destroyed last.
    QThread thread;
    ZR_hubClient client;
    ZR_UpdateCheck check{&client};
};

} // namespace

// Visible by default; the link hides everything else of the module.
extern "C" ZR_UpdateService *zr_create_update_service(const ZR_UpdateService::Hooks &hooks)
{
    return new UpdateService(hooks);
}
