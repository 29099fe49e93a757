// Runs the shell's tests inside a QApplication (the tray menu is a widget) on the offscreen platform,
// unless the environment names another.

#include "platform/codesign/SigningKeys.hpp"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char **argv) {
    veltrane::keepCryptoUntilExit(); // as the program does, before any thread uses OpenSSL
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0); // windows can be grabbed for the artifacts
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
