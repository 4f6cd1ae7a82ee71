#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>

// What the console shell uses of the update service, without a type of the
// network module: the client and its check live in a module of their own
// that the shell loads only when a check is started, so a run that never
// starts one does not load the network libraries at all.
class ZR_UpdateService
{
public:
    // Called in the shell's thread.
    struct Hooks
    {
        std::function<void()> settled;
        std::function<void(qint32, const QString &)> newBuildWritten;
        std::function<void(const QString &)> outputLine;
    };

    virtual ~ZR_UpdateService() = default;

    // The check object (ZR_UpdateCheck): its slots and signals may be
    // invoked by name.
    virtual QObject *checkObject() = 0;
    virtual void setProgramDirectory(const QString &qsDir) = 0;
    // Begins one check with these inputs; the settled hook ends it.
    virtual void start(const QString &qsProductName, const QString &qsOwnChecksum, qint64 i64StartTimeMs) = 0;
};

// The module's one entry point: a new service whose client reads its
// settings at the first request; the hooks are called from the check.
using ZR_CreateUpdateService = ZR_UpdateService *(*)(const ZR_UpdateService::Hooks &hooks);
#define ZR_CREATE_UPDATE_SERVICE_SYMBOL "zr_create_update_service"
extern "C" ZR_UpdateService *zr_create_update_service(const ZR_UpdateService::Hooks &hooks);
