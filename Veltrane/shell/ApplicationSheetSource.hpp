#pragma once
// The export sheet's view of the application object. Header only, so that the export library does not
// link the application's; include it where the sheet is presented.

#include "Veltrane/app/Veltrane.hpp"
#include "Veltrane/export/ExportSheetModel.hpp"

namespace veltrane {

class ApplicationSheetSource final : public ExportSheetSource {
public:
    explicit ApplicationSheetSource(Veltrane &model, QObject *parent = nullptr) : ExportSheetSource(parent), model_(model) {
        for (auto signal : {&Veltrane::preferencesChanged, &Veltrane::adaptationChanged, &Veltrane::reduceMotionChanged,
                            &Veltrane::displayChanged})
            connect(&model, signal, this, &ExportSheetSource::changed);
    }

    ExportSession &exporter() const override { return model_.exporter(); }
    AppLanguage language() const override { return model_.preferences().language; }
    bool layoutKnown() const override { return model_.adaptation() == Adaptation::live; }
    bool reduceMotion() const override { return model_.reduceMotion(); }
    std::optional<Display> display() const override { return model_.display(); }
    SceneState sceneState(bool sample) const override {
        return model_.makeSceneState(model_.preferences().theme, true, sample);
    }
    QString sceneTitle() const override {
        return QStringLiteral("Veltrane ") + model_.sceneDisplayName(model_.preferences().theme);
    }

private:
    Veltrane &model_;
};

} // namespace veltrane
