/*
 * Turns the export session's state and a few application values into properties a QML sheet can
 * bind to, and passes the sheet's actions back to the session. Apart from the confirmation
 * sentence it stores none of that state: the getters read through `source_` on each call, so the
 * view relies on the relayed change signals to know when to read again. A job's new file or
 * failure is also spoken through the announcer, and a successful save or copy is both spoken and
 * shown until a timer clears it.
 */
#include "Veltrane/export/ExportSheetModel.hpp"

#include "Veltrane/export/AnimationPlayer.hpp"
#include "Veltrane/export/Announcer.hpp"
#include "Veltrane/export/ExportSession.hpp"
#include "Veltrane/model/Localized.hpp"
#include "platform/media/MoviePlayer.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

// Qt's build tools generate this function at global scope; declared inside the namespace it would
// name a different function and fail to link.
void qml_register_types_Veltrane_Export();

namespace veltrane {
namespace {

// Every text the sheet shows or speaks, as localisation keys.
constexpr const char *sheetTexts[] = {
    QT_TRANSLATE_NOOP("Veltrane", "Share an Animation"),
    QT_TRANSLATE_NOOP("Veltrane", "Share an Image"),
    QT_TRANSLATE_NOOP("Veltrane", "Animation preview"),
    QT_TRANSLATE_NOOP("Veltrane", "Image preview"),
    QT_TRANSLATE_NOOP("Veltrane", "Preparing Animation…"),
    QT_TRANSLATE_NOOP("Veltrane", "Preparing Image…"),
    QT_TRANSLATE_NOOP("Veltrane", "Silent 12-second MP4"),
    QT_TRANSLATE_NOOP("Veltrane", "PNG image"),
    QT_TRANSLATE_NOOP("Veltrane", "Layout"),
    QT_TRANSLATE_NOOP("Veltrane", "Current Layout"),
    QT_TRANSLATE_NOOP("Veltrane", "Sample Layout"),
    QT_TRANSLATE_NOOP("Veltrane", "Uses a sample icon arrangement."),
    QT_TRANSLATE_NOOP("Veltrane",
                      "Keeps your icon positions. Uses sample icon artwork and shapes in place of file names."),
    QT_TRANSLATE_NOOP("Veltrane", "Couldn’t create the preview."),
    QT_TRANSLATE_NOOP("Veltrane", "Couldn’t complete the export action."),
    QT_TRANSLATE_NOOP("Veltrane", "Cancel"),
    QT_TRANSLATE_NOOP("Veltrane", "Try Again"),
    QT_TRANSLATE_NOOP("Veltrane", "Create Preview"),
    QT_TRANSLATE_NOOP("Veltrane", "Save…"),
    QT_TRANSLATE_NOOP("Veltrane", "Share…"),
    QT_TRANSLATE_NOOP("Veltrane", "Copy Image"),
    QT_TRANSLATE_NOOP("Veltrane", "Done"),
    QT_TRANSLATE_NOOP("Veltrane", "Play"),
    QT_TRANSLATE_NOOP("Veltrane", "Pause"),
    QT_TRANSLATE_NOOP("Veltrane", "Export preview ready."),
    QT_TRANSLATE_NOOP("Veltrane", "Image saved."),
    QT_TRANSLATE_NOOP("Veltrane", "Animation saved."),
    QT_TRANSLATE_NOOP("Veltrane", "Image copied."),
};

constexpr double defaultAspectRatio = 1.6;

} // namespace

ExportSheetModel::ExportSheetModel(ExportSheetSource *source, ExportFormat format, QObject *parent)
    : QObject(parent), source_(source), format_(format), announcer_(new Announcer(this)),
      confirmationTimer_(new QTimer(this)) {
    confirmationTimer_->setSingleShot(true);
    connect(confirmationTimer_, &QTimer::timeout, this, [this] { setConfirmation({}); });
    ExportSession &session = source->exporter();
    // One relay signal serves all session properties, so a progress step also makes the view read
    // the stage and the file again. It is connected before the announcing slots, and Qt runs
    // direct connections in that order: the view hears of a change before it is spoken.
    for (auto changed : {&ExportSession::rendererChanged, &ExportSession::progressChanged, &ExportSession::failedChanged,
                         &ExportSession::fileChanged, &ExportSession::playerChanged,
                         &ExportSession::actionFailedChanged})
        connect(&session, changed, this, &ExportSheetModel::sessionChanged);
    // Announced on changes only, never for what the session holds when the sheet opens.
    connect(&session, &ExportSession::fileChanged, this, &ExportSheetModel::fileChanged);
    connect(&session, &ExportSession::failedChanged, this, &ExportSheetModel::failedChanged);
    // The keys are plain literals here; their QT_TRANSLATE_NOOP entries in `sheetTexts` are what
    // lets Qt's tools extract them for translation.
    connect(&session, &ExportSession::saved, this, [this] { confirm(movie() ? "Animation saved." : "Image saved."); });
    connect(&session, &ExportSession::copied, this, [this] { confirm("Image copied."); });
    // The timer may still be running after this; its timeout then sets an already empty sentence,
    // which emits nothing.
    connect(&session, &ExportSession::actionFailedChanged, this, [this] {
        if (source_->exporter().actionFailed())
            setConfirmation({}); // the failure speaks now
    });
    connect(source, &ExportSheetSource::changed, this, &ExportSheetModel::sourceChanged);
}

// The announcer and the timer are children of the model and go with it; a running job is not ended
// here.
ExportSheetModel::~ExportSheetModel() = default;

void ExportSheetModel::registerQmlTypes() {
    static const bool registered = [] {
        // Named here so that the linker keeps this library's QML types.
        qml_register_types_Veltrane_Export();
        return true;
    }();
    (void)registered;
}

ExportSheetModel::Stage ExportSheetModel::stage() const {
    const ExportSession &session = source_->exporter();
    // The file is tested first, so a finished job counts as finished even while its preview still
    // exists. With neither, the options show, and failed() tells a failed job from a fresh sheet.
    if (session.file())
        return Stage::Finished;
    return session.renderer() ? Stage::Running : Stage::Options;
}

QObject *ExportSheetModel::renderer() const { return source_->exporter().renderer(); }
double ExportSheetModel::progress() const { return source_->exporter().progress(); }
bool ExportSheetModel::failed() const { return source_->exporter().failed(); }
QUrl ExportSheetModel::file() const { return source_->exporter().fileUrl(); }
QObject *ExportSheetModel::player() const { return source_->exporter().playerObject(); }
bool ExportSheetModel::actionFailed() const { return source_->exporter().actionFailed(); }

double ExportSheetModel::aspectRatio() const {
    const std::optional<Display> display = source_->display();
    // Written as "not greater than zero" so that a NaN side also takes the default, as zero and
    // negative ones do; 2560 × 1600 gives 1.6.
    if (!display || !(display->frame.size.width > 0) || !(display->frame.size.height > 0))
        return defaultAspectRatio;
    return display->frame.size.width / display->frame.size.height;
}

QVariantMap ExportSheetModel::texts() const {
    const AppLanguage language = source_->language();
    QVariantMap texts;
    for (const char *key : sheetTexts)
        texts.insert(QString::fromUtf8(key), localized(key, language));
    return texts;
}

void ExportSheetModel::createPreview(bool sample) {
    const std::optional<Display> display = source_->display();
    // The scale is an upper limit, not the factor itself: a still of 1440 × 900 points could grow
    // about 3.5 times within its pixel budget, but a display scale of 2 holds it to 2880 × 1800.
    source_->exporter().start(source_->sceneState(sample), format_, display ? display->scale : 1,
                              source_->sceneTitle().toStdString());
}

void ExportSheetModel::save() { source_->exporter().save(format_); }

void ExportSheetModel::copyImage() { source_->exporter().copyImage(); }

void ExportSheetModel::share(QQuickItem *anchor) {
    if (!anchor)
        return;
    source_->exporter().share(anchor->window());
}

void ExportSheetModel::fileChanged() {
    // The signal also comes when the file is dropped, which must stay silent.
    if (source_->exporter().file())
        announcer_->announce(localized("Export preview ready.", source_->language()));
}

void ExportSheetModel::failedChanged() {
    if (source_->exporter().failed())
        announcer_->announce(localized("Couldn’t create the preview.", source_->language()));
}

void ExportSheetModel::confirm(const char *key) {
    const QString sentence = localized(key, source_->language());
    announcer_->announce(sentence);
    setConfirmation(sentence);
    // Starting a running timer restarts it, so a second save within the interval gets its full
    // time, even when the sentence is the same and no change signal is sent.
    confirmationTimer_->start(confirmationShown);
}

void ExportSheetModel::setConfirmation(const QString &confirmation) {
    if (confirmation_ == confirmation)
        return;
    confirmation_ = confirmation;
    emit confirmationChanged();
}

} // namespace veltrane
