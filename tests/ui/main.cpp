/*
 * Runs every GoogleTest case in one process, under a TApplication, without a real display.
 */
#include "ui/TApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Set before TApplication is built, so that any Qt application it creates starts offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    kaorvalis::ui::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
