#pragma once
// The view model of the desktop set-up window: the permission state shown in the status line, the
// in-flight flag of "Continue", and the preview still. Made by the shell for one opening of the window;
// the request action belongs to the shell and may close the window (and so drop this model) before it
// answers, so an answer is stored only while the model lives. Main thread.

#include "Veltrane/desktop/FinderGeometry.hpp"
#include "Veltrane/model/AppLanguage.hpp"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace veltrane {

class DesktopSetupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int access READ accessValue NOTIFY accessChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview CONSTANT)
    Q_PROPERTY(QImage preview READ preview CONSTANT)
    Q_PROPERTY(int language READ languageValue NOTIFY languageChanged)
    Q_PROPERTY(QVariantList sampleIcons READ sampleIcons CONSTANT)

public:
    using RequestAccess = std::function<QCoro::Task<FinderAccess>()>;

    DesktopSetupModel(RequestAccess requestAccess, std::optional<QImage> preview, FinderAccess access,
                      AppLanguage language, QObject *parent = nullptr);

    FinderAccess access() const { return access_; }
    int accessValue() const { return int(access_); }
    bool checking() const { return checking_; }
    QString statusLine() const;
    bool hasPreview() const { return preview_.has_value(); }
    QImage preview() const { return preview_.value_or(QImage()); }
    int languageValue() const { return int(language_); }
    void setLanguage(AppLanguage language);
    // The five sample icons: x, y (fractions of the pane) and folder (else a text document).
    static QVariantList sampleIcons();

    // The status line's key for a permission state.
    static const char *statusKey(FinderAccess access);

    // "Continue": one request at a time; a press while one is in flight does nothing.
    Q_INVOKABLE void requestContinue();
    // A window text in the model's language; QML passes `language` so the binding follows it.
    Q_INVOKABLE QString text(const QString &key, int language) const;

signals:
    void accessChanged();
    void checkingChanged();
    void statusChanged();
    void languageChanged();

private:
    QCoro::Task<> runRequest();
    void setChecking(bool checking);

    RequestAccess requestAccess_;
    std::optional<QImage> preview_;
    FinderAccess access_;
    AppLanguage language_;
    bool checking_ = false;
};

} // namespace veltrane
