#include "Veltrane/model/Localized.hpp"

#include "platform/log/Log.hpp"

#include <QByteArray>
#include <QTranslator>

#include <memory>

namespace veltrane {
namespace {

// One catalog, loaded from the library's resources on first use. Absent when it will not load, so the
// lookup falls back to the user's locale.
std::unique_ptr<QTranslator> loadCatalog(const QString &name) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/i18n/veltrane_%1.qm").arg(name))) {
        log("model", "translation catalog " + name.toStdString() + " did not load");
        return nullptr;
    }
    return translator;
}

const QTranslator *catalog(AppLanguage language) {
    static const std::unique_ptr<QTranslator> english = loadCatalog(QStringLiteral("en"));
    static const std::unique_ptr<QTranslator> chinese = loadCatalog(QStringLiteral("zh_Hans"));
    return language == AppLanguage::chinese ? chinese.get() : english.get();
}

bool isSimplifiedChinese(const QLocale &locale) {
    // QLocale fills in the likely script: "zh", "zh-CN" and "zh-SG" become Han (Simplified), "zh-TW" and
    // "zh-HK" Han (Traditional).
    return locale.language() == QLocale::Chinese && locale.script() == QLocale::SimplifiedHanScript;
}

AppLanguage userLanguage() {
    const QStringList preferred = QLocale().uiLanguages();
    const QLocale first = preferred.isEmpty() ? QLocale() : QLocale(preferred.front());
    return isSimplifiedChinese(first) ? AppLanguage::chinese : AppLanguage::english;
}

} // namespace

QString localized(std::string_view key, AppLanguage language) {
    const QByteArray source(key.data(), static_cast<qsizetype>(key.size()));
    const QTranslator *translator = catalog(language == AppLanguage::system ? userLanguage() : language);
    if (!translator)
        translator = catalog(userLanguage());
    if (translator) {
        const QString text = translator->translate(translationContext, source.constData());
        if (!text.isEmpty())
            return text;
    }
    return QString::fromUtf8(source);
}

} // namespace veltrane
