#pragma once
// What the export sheet shows, derived from the export session and a few values of the application
// object; the view (ExportSheet.qml) keeps only the layout choice and the share anchor. One per shown
// sheet, made by the presenter; closing the sheet (clearing the share format, resetting the session) is
// the presenter's work, never the model's. Main thread only.

#include "SceneSDK/SceneState.hpp"
#include "Veltrane/export/ExportFormat.hpp"
#include "Veltrane/model/AppLanguage.hpp"
#include "Veltrane/model/Display.hpp"

#include <QObject>
#include <QTimer>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

class QQuickItem;

namespace veltrane {

class Announcer;
class ExportSession;

// What the sheet reads of the application object. `changed` is emitted when any of the values may have
// changed; the application's adapter is ApplicationSheetSource.
class ExportSheetSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual ExportSession &exporter() const = 0;
    virtual AppLanguage language() const = 0;
    // The real desktop layout is known (adaptation live).
    virtual bool layoutKnown() const = 0;
    virtual bool reduceMotion() const = 0;
    virtual std::optional<Display> display() const = 0;
    // The scene description of the selected scene for a preview, with the sample arrangement or not.
    virtual SceneState sceneState(bool sample) const = 0;
    // The selected scene's title as people read it in file names: "Veltrane Beach".
    virtual QString sceneTitle() const = 0;

signals:
    void changed();
};

class ExportSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the presenter")
    Q_PROPERTY(bool movie READ movie CONSTANT)
    Q_PROPERTY(Stage stage READ stage NOTIFY sessionChanged)
    Q_PROPERTY(QObject *renderer READ renderer NOTIFY sessionChanged)
    Q_PROPERTY(double progress READ progress NOTIFY sessionChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY sessionChanged)
    Q_PROPERTY(QUrl file READ file NOTIFY sessionChanged)
    Q_PROPERTY(QObject *player READ player NOTIFY sessionChanged)
    Q_PROPERTY(bool actionFailed READ actionFailed NOTIFY sessionChanged)
    // What a save or a copy just did ("Image saved."), in the chosen language, shown for
    // `confirmationShown`; empty otherwise.
    Q_PROPERTY(QString confirmation READ confirmation NOTIFY confirmationChanged)
    Q_PROPERTY(bool layoutKnown READ layoutKnown NOTIFY sourceChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY sourceChanged)
    Q_PROPERTY(double aspectRatio READ aspectRatio NOTIFY sourceChanged)
    // Every text of the sheet, keyed by its English text, in the chosen language.
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY sourceChanged)

public:
    // The table of the sheet's states: the middle section and the buttons follow it.
    enum class Stage { Options, Running, Finished };
    Q_ENUM(Stage)

    ExportSheetModel(ExportSheetSource *source, ExportFormat format, QObject *parent = nullptr);
    ~ExportSheetModel() override;

    // Makes ExportSheetModel, AnimationPlayer and the sheet available to QML as `import Veltrane.Export`;
    // the sheet itself is "qrc:/Veltrane/Export/ExportSheet.qml". Once per process.
    static void registerQmlTypes();

    bool movie() const { return format_ == ExportFormat::mp4; }
    Stage stage() const;
    QObject *renderer() const;
    double progress() const;
    bool failed() const;
    QUrl file() const;
    QObject *player() const;
    bool actionFailed() const;
    const QString &confirmation() const { return confirmation_; }
    bool layoutKnown() const { return source_->layoutKnown(); }
    bool reduceMotion() const { return source_->reduceMotion(); }
    // The display's width over its height; 1.6 without a display.
    double aspectRatio() const;
    QVariantMap texts() const;

    // Starts a job for the selected scene at the display's scale (1 without a display), its file named
    // after the scene's title.
    Q_INVOKABLE void createPreview(bool sample);
    Q_INVOKABLE void save();
    Q_INVOKABLE void copyImage();
    // Nothing while the anchor is not there yet.
    Q_INVOKABLE void share(QQuickItem *anchor);

    Announcer &announcer() const { return *announcer_; }
    std::chrono::milliseconds confirmationShown{3000};

signals:
    void sessionChanged();
    void sourceChanged();
    void confirmationChanged();

private:
    void fileChanged();
    void failedChanged();
    // Announces `key` and shows it for a while.
    void confirm(const char *key);
    void setConfirmation(const QString &confirmation);

    QPointer<ExportSheetSource> source_;
    ExportFormat format_;
    Announcer *announcer_;
    QString confirmation_;
    QTimer *confirmationTimer_;
};

} // namespace veltrane
