#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>

// The record an authentication delegate is handed when a server (401) or a proxy
// (407) asks for credentials, and hands back filled in, or marked as declined.
class ZBPasswordRequestInfo
{
public:
    static std::unique_ptr<ZBPasswordRequestInfo> passwordRequestInfo();

    bool userCanceled() const { return mUserCanceled; }
    void setUserCanceled(bool canceled) { mUserCanceled = canceled; }
    bool isForBasicHTTPAuth() const { return mIsForBasicHTTPAuth; }
    void setForBasicHTTPAuth(bool forBasicHTTPAuth) { mIsForBasicHTTPAuth = forBasicHTTPAuth; }
    bool isForProxy() const { return mIsForProxy; }
    void setForProxy(bool forProxy) { mIsForProxy = forProxy; }
    const QString &userName() const { return mUserName; }
    void setUserName(const QString &userName) { mUserName = userName; }
    const QString &password() const { return mPassword; }
    void setPassword(const QString &password) { mPassword = password; }
    // Free for the delegate's own use; the request never reads it.
    const QVariant &context() const { return mContext; }
    void setContext(const QVariant &context) { mContext = context; }

private:
    bool mUserCanceled = false;
    bool mIsForBasicHTTPAuth = false;
    bool mIsForProxy = false;
    QString mUserName;
    QString mPassword;
    QVariant mContext;
};

Q_DECLARE_METATYPE(ZBPasswordRequestInfo *)
