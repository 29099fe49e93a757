/*
 * Checks the lookup of interface text by its English source key, the choice between the English
 * and Simplified Chinese forms, and the stored names of AppLanguage. With AppLanguage::system the
 * result depends on Qt's default locale, which is process-wide state, so the tests change it
 * through ScopedLocale and get it back at the end of the scope.
 */
#include "Veltrane/model/Localized.hpp"

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// A key from the catalogs; its typographic apostrophe must survive lrelease and the lookup.
constexpr const char *folderKey = "Veltrane couldn’t prepare its private temporary folder.";
const QString folderChinese = QStringLiteral("Veltrane 无法准备其私有临时文件夹。");

// Makes `name` the user's locale for one test, then restores the previous one.
class ScopedLocale {
public:
    // `previous_` is default-constructed before this body runs, so it already holds the old
    // default when setDefault replaces it.
    explicit ScopedLocale(const char *name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~ScopedLocale() { QLocale::setDefault(previous_); }

private:
    QLocale previous_;
};

} // namespace

TEST(Localized, LooksUpTheChosenLanguageOrFollowsTheUserLocale) {
    struct Row {
        const char *name;
        const char *userLocale;
        AppLanguage language;
        // Under system only Simplified Chinese locales give Chinese: zh_Hans_HK does by its
        // script, while zh_HK without a script counts as Traditional.
        bool chinese;  // expect the Simplified Chinese text, else the English source
    } rows[] = {
        {"english under a Chinese locale", "zh_CN", AppLanguage::english, false},
        {"chinese under an English locale", "en_US", AppLanguage::chinese, true},
        {"chinese under a Traditional Chinese locale", "zh_TW", AppLanguage::chinese, true},
        {"system: zh", "zh", AppLanguage::system, true},
        {"system: zh-CN", "zh_CN", AppLanguage::system, true},
        {"system: zh-SG", "zh_SG", AppLanguage::system, true},
        {"system: zh-Hans-HK", "zh_Hans_HK", AppLanguage::system, true},
        {"system: zh-TW is Traditional", "zh_TW", AppLanguage::system, false},
        {"system: zh-HK is Traditional", "zh_HK", AppLanguage::system, false},
        {"system: zh-Hant", "zh_Hant", AppLanguage::system, false},
        {"system: en-US", "en_US", AppLanguage::system, false},
        {"system: fr-FR", "fr_FR", AppLanguage::system, false},
        {"system: C", "C", AppLanguage::system, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ScopedLocale locale(row.userLocale);
        EXPECT_EQ(localized(folderKey, row.language), row.chinese ? folderChinese : QString::fromUtf8(folderKey));
    }
}

TEST(Localized, UntranslatedKeyComesBackAsItsSource) {
    // The key goes in with no arguments, so %1 and the bare % must come back as they are.
    const char *key = "Downloading… %1 · it’s 50%";
    for (const AppLanguage language : {AppLanguage::system, AppLanguage::english, AppLanguage::chinese}) {
        SCOPED_TRACE(std::string(rawValue(language)));
        ScopedLocale locale("zh_CN");
        EXPECT_EQ(localized(key, language), QString::fromUtf8(key));
        EXPECT_EQ(localized("", language), QString());
    }
}

TEST(AppLanguage, StoredValuesAndLocales) {
    struct Row {
        const char *raw;
        std::optional<AppLanguage> language;
    } rows[] = {
        {"system", AppLanguage::system}, {"english", AppLanguage::english}, {"chinese", AppLanguage::chinese},
        {"Chinese", std::nullopt},       {"zh-Hans", std::nullopt},         {"", std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(appLanguage(row.raw), row.language);
        // Rows without a language have no value to convert back, and dereferencing an empty
        // optional is undefined.
        if (row.language) {
            EXPECT_EQ(rawValue(*row.language), row.raw);
        }
    }
    // Not called `locale` here: that name would hide the function called below.
    ScopedLocale user("fr_FR");
    EXPECT_EQ(locale(AppLanguage::system), QLocale(QStringLiteral("fr_FR")));
    EXPECT_EQ(locale(AppLanguage::english).language(), QLocale::English);
    // The script is compared because the language alone would not tell Simplified from Traditional
    // Chinese.
    EXPECT_EQ(locale(AppLanguage::chinese).script(), QLocale::SimplifiedHanScript);
}
