// The Finder is polled every 4 s, and every 0.3 s for 2 s after input while it is frontmost: one positions
// event to the stand-in Finder and the placements of its answer. These measure that cost for a usual desktop
// (30 items) and for the largest answer taken (1024 items).

#include "Veltrane/desktop/FinderGeometry.hpp"
#include "platform/appleevents/AppleEventManager.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/support/TestSupport.hpp"

#include <benchmark/benchmark.h>

#include <memory>

using namespace veltrane;
namespace ae = veltrane::appleevents;

namespace {

ae::Descriptor positionsQuery() {
    using ae::fourCharCode;
    auto specifier = [](ae::Descriptor want, ae::Descriptor form, ae::Descriptor selector, ae::Descriptor from) {
        return *ae::Descriptor::record({{fourCharCode("want"), std::move(want)},
                                        {fourCharCode("form"), std::move(form)},
                                        {fourCharCode("seld"), std::move(selector)},
                                        {fourCharCode("from"), std::move(from)}})
                    .coerce(ae::type::objectSpecifier);
    };
    auto property = [&](const char (&code)[5], ae::Descriptor from) {
        return specifier(ae::Descriptor::code(ae::type::typeCode, fourCharCode("prop")),
                         ae::Descriptor::code(ae::type::enumerated, fourCharCode("prop")),
                         ae::Descriptor::code(ae::type::typeCode, fourCharCode(code)), std::move(from));
    };
    auto every = specifier(ae::Descriptor::code(ae::type::typeCode, fourCharCode("cobj")),
                           ae::Descriptor::code(ae::type::enumerated, fourCharCode("indx")),
                           ae::Descriptor::code(ae::type::absoluteOrdinal, fourCharCode("all ")),
                           property("desk", ae::Descriptor()));
    return property("dpos", every);
}

std::string desktopOf(int items) {
    std::string json = R"({"arrangement": "narr", "items": [)";
    for (int i = 0; i < items; ++i)
        json += (i ? "," : "") + std::string("[") + std::to_string(40 + (i % 32) * 44) + "," +
                std::to_string(40 + (i / 32) * 28) + "]";
    return json + "]}";
}

} // namespace

// One positions event on a fresh reply port, as every read sends it (the stand-in's own work included).
static void BM_PositionsEvent(benchmark::State &loop) {
    testing::TemporaryHome home;
    testing::FinderPeerProcess peer(home.path() / "desktop.json", desktopOf(int(loop.range(0))));
    for (auto _ : loop) {
        auto port = ae::ReplyPort::allocate();
        auto event = ae::AppleEvent::make(ae::fourCharCode("core"), ae::fourCharCode("getd"), "com.apple.finder");
        event.setParam(ae::keyword::directObject, positionsQuery());
        event.setAttribute(ae::keyword::replyPort, port->descriptor());
        ae::AppleEvent reply;
        if (ae::sendMessage(event, &reply, ae::kAEWaitReply, 45) != ae::status::noErr)
            loop.SkipWithError("no answer");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_PositionsEvent)->Arg(30)->Arg(1024)->Unit(benchmark::kMicrosecond);

static void BM_Placements(benchmark::State &loop) {
    std::vector<Point> points;
    for (int i = 0; i < loop.range(0); ++i)
        points.push_back({40.0 + (i % 32) * 44, 40.0 + (i / 32) * 28});
    for (auto _ : loop)
        benchmark::DoNotOptimize(FinderGeometry::placements(points, {{0, 0}, {1440, 900}}, IconMetrics{}));
}
BENCHMARK(BM_Placements)->Arg(30)->Arg(1024)->Unit(benchmark::kMicrosecond);
