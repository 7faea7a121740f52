#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>

// One failure of the update engine as the driver receives it: a numeric code
// (the update framework's numbering), a domain, a description and optionally
// the error that caused it.
struct UpdateError
{
    int code = 0;
    QString domain;
    QString description;
    QString failureReason;
    QString recoverySuggestion;
    // Further details in order; a QByteArray value is logged by its length.
    QList<QPair<QString, QVariant>> userInfo;
    std::shared_ptr<const UpdateError> underlying;

    static UpdateError make(int code, const QString& description);
    UpdateError causedBy(const UpdateError& cause) const;
};

// The codes the engine reports.
namespace UpdateErrorCode {
inline constexpr int NoPublicKey = 1;
inline constexpr int InsecureFeedUrl = 3;
inline constexpr int InvalidFeedUrl = 4;
inline constexpr int InvalidHostVersion = 7;
inline constexpr int AppcastParse = 1000;
inline constexpr int NoUpdate = 1001;
inline constexpr int Appcast = 1002;
inline constexpr int TemporaryDirectory = 2000;
inline constexpr int Download = 2001;
inline constexpr int Unarchiving = 3000;
inline constexpr int Signature = 3001;
inline constexpr int Validation = 3002;
inline constexpr int FileCopy = 4000;
inline constexpr int MissingInstallerTool = 4003;
inline constexpr int Relaunch = 4004;
inline constexpr int Installation = 4005;
inline constexpr int WriteNoPermission = 4012;
} // namespace UpdateErrorCode

inline const QString kUpdateErrorDomain = QStringLiteral("TavrinelUpdateErrorDomain");
