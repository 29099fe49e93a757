/*
 * Checks that increasedContrast follows the portal's answer whenever there is one and turns to
 * GNOME's setting only when the portal gave none.
 */
#include "platform/system/ColorContrast.hpp"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

TEST(ColorContrast, PortalDecidesThenGnomeThenStandard) {
    struct Row {
        const char *name;
        // No value means no answer, which differs from 0: a portal's 0 still overrules GNOME's
        // true, and of the values tried only 1 raises the contrast.
        std::optional<unsigned> portal;
        std::optional<bool> gnome;
        bool increased;
    };
    const Row rows[] = {
        {"portal asks for higher contrast", 1u, false, true},
        {"portal says no preference, GNOME's older key is ignored", 0u, true, false},
        {"portal value unknown to us", 2u, std::nullopt, false},
        {"no portal answer, GNOME high contrast", std::nullopt, true, true},
        {"no portal answer, GNOME standard", std::nullopt, false, false},
        {"neither answers", std::nullopt, std::nullopt, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(increasedContrast(row.portal, row.gnome), row.increased);
    }
}

} // namespace
} // namespace veltrane
