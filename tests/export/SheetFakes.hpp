#pragma once
// The application as the export sheet sees it, with values the test sets.

#include "Veltrane/export/ExportSession.hpp"
#include "Veltrane/export/ExportSheetModel.hpp"

namespace veltrane::testing {

class FakeSheetSource final : public ExportSheetSource {
public:
    explicit FakeSheetSource(ExportSession &session) : session_(session) {}
    ExportSession &exporter() const override { return session_; }
    AppLanguage language() const override { return language_; }
    bool layoutKnown() const override { return layoutKnown_; }
    bool reduceMotion() const override { return reduceMotion_; }
    std::optional<veltrane::Display> display() const override { return display_; }
    SceneState sceneState(bool sample) const override {
        samples.push_back(sample);
        return state;
    }
    QString sceneTitle() const override { return title; }

    AppLanguage language_ = AppLanguage::english;
    bool layoutKnown_ = true, reduceMotion_ = false;
    std::optional<veltrane::Display> display_;
    SceneState state = [] {
        SceneState small;
        small.size = {64, 40};
        return small;
    }();
    QString title = QStringLiteral("Veltrane Beach");
    mutable std::vector<bool> samples; // the sample choice of every scene description asked for

private:
    ExportSession &session_;
};

} // namespace veltrane::testing
