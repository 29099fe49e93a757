// The stand-in Finder's answers, asked in-process: object specifiers resolved against a JSON desktop, and
// the error numbers for what it does not know.

#include "tools/finder-peer/FinderAnswers.hpp"
#include "tools/finder-peer/JsonDesktop.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace veltrane::appleevents;
using namespace veltrane::finderpeer;
using veltrane::testing::TemporaryFolder;
using veltrane::testing::writeFile;

namespace {

// Builds an object specifier from its four parts: the wanted class, the form of the selector, the
// selector itself and the container it is looked up in. The array references of length 5 accept
// four-character literals with their closing zero, so a code of another length does not compile.
// The star applies to the result of coerce, not to the record.
Descriptor specifier(const char (&want)[5], DescType formType, const char (&form)[5], Descriptor selector,
                     Descriptor container) {
    return *Descriptor::record({{fourCharCode("want"), Descriptor::code(type::typeCode, fourCharCode(want))},
                                {fourCharCode("form"), Descriptor::code(formType, fourCharCode(form))},
                                {fourCharCode("seld"), std::move(selector)},
                                {fourCharCode("from"), std::move(container)}})
                .coerce(type::objectSpecifier);
}

// For a property, the selector is the property's own code, sent as a type. Calls nest from the
// inside out, with the outermost property applied last.
Descriptor property(const char (&code)[5], Descriptor container) {
    return specifier("prop", type::enumerated, "prop", Descriptor::code(type::typeCode, fourCharCode(code)),
                     std::move(container));
}

// The empty descriptor ends the chain of containers and stands for the application itself.
Descriptor desktop() { return property("desk", Descriptor()); }
// The ordinal "all " needs its trailing space to make four characters.
Descriptor every(Descriptor container) {
    return specifier("cobj", type::enumerated, "indx", Descriptor::code(type::absoluteOrdinal, fourCharCode("all ")),
                     std::move(container));
}
// Three specifiers deep: the icon options of the container window of the desktop.
Descriptor options() { return property("icop", property("cwin", desktop())); }

AppleEvent getData(Descriptor query) {
    auto event = AppleEvent::make(fourCharCode("core"), fourCharCode("getd"), "com.apple.finder");
    event.setParam(keyword::directObject, std::move(query));
    return event;
}

} // namespace

// Each row expects either an answer or an error number, and the loop checks both fields, so a
// reply that carries an answer along with an error fails too.
TEST(FinderAnswers, ResolvesSpecifiersAndRefusesWhatItDoesNotKnow) {
    TemporaryFolder folder;
    // One item has a position and the other has none. The first row expects a missing value in the
    // second place, so the answer keeps one entry for each item. The file leaves out the setting
    // behind "fsiz", which must give a missing value, while the unknown code "zzzz" must give an
    // error.
    writeFile(folder.path() / "desktop.json",
              R"({"items": [[10, 20], null], "iconSize": 48, "labelPosition": "lrgt"})");
    JsonDesktop source(folder.path() / "desktop.json");
    struct Row {
        const char *name;
        AppleEvent event;
        std::optional<Descriptor> answer;
        std::optional<OSStatus> error;
    } rows[] = {
        {"positions of every item", getData(property("dpos", every(desktop()))),
         Descriptor::list({Descriptor::list({Descriptor::int32(10), Descriptor::int32(20)}), missingValue()}),
         std::nullopt},
        {"icon size", getData(property("lvis", options())), Descriptor::int32(48), std::nullopt},
        {"label position", getData(property("lpos", options())),
         Descriptor::code(type::enumerated, fourCharCode("lrgt")), std::nullopt},
        {"a setting the desktop does not give", getData(property("fsiz", options())), missingValue(), std::nullopt},
        {"unknown property of the options", getData(property("zzzz", options())), std::nullopt, status::noSuchObject},
        {"positions of the desktop itself", getData(property("dpos", desktop())), std::nullopt, status::noSuchObject},
        {"every item of the application", getData(property("dpos", every(Descriptor()))), std::nullopt,
         status::noSuchObject},
        {"item by number", getData(specifier("cobj", type::enumerated, "indx", Descriptor::int32(1), desktop())),
         std::nullopt, status::noSuchObject},
        {"a text as the specifier", getData(Descriptor::text("desktop")), std::nullopt, status::noSuchObject},
        {"no direct object", AppleEvent::make(fourCharCode("core"), fourCharCode("getd"), "com.apple.finder"),
         std::nullopt, status::descNotFound},
        {"unknown event", AppleEvent::make(fourCharCode("core"), fourCharCode("setd"), "com.apple.finder"),
         std::nullopt, status::eventNotHandled},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const PeerAnswer answer = answerEvent(row.event, source);
        // The return ID is what lets a sender match a reply to its request, so it must come back
        // unchanged on errors as well.
        EXPECT_EQ(answer.reply.returnID, row.event.returnID);
        EXPECT_EQ(answer.reply.param(keyword::directObject), row.answer);
        // Without an expected error this compares with nullopt, so a successful reply must carry
        // no error number at all, not even zero.
        EXPECT_EQ(answer.reply.param(keyword::errorNumber),
                  row.error ? std::optional(Descriptor::int32(*row.error)) : std::nullopt);
    }
}

// The query is one that succeeds in the test above, so the error can only come from the file. The
// texts fail at different depths: the first is not complete JSON, while the last is valid JSON
// with an array where an object is expected.
TEST(FinderAnswers, AnUnreadableDesktopFailsEveryEvent) {
    TemporaryFolder folder;
    for (const char *text : {"{", R"({"items": [{"QDpt": [1]}]})", R"({"consent": "maybe"})", "[]"}) {
        SCOPED_TRACE(text);
        writeFile(folder.path() / "desktop.json", text);
        // Made anew after each write, so no round can answer from the text before it. The failure
        // is expected in the reply, not as an exception from the constructor or from answerEvent.
        JsonDesktop source(folder.path() / "desktop.json");
        const PeerAnswer answer = answerEvent(getData(property("dpos", every(desktop()))), source);
        EXPECT_EQ(answer.reply.param(keyword::errorNumber), Descriptor::int32(status::corruptData));
    }
}
