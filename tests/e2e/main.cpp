// Whole downloads in the virtual LAN, through the window and through the
// command-line twin, in real time.
#include "support/NetNamespace.h"
#include "ui/ToolApp.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every test enters a lab of its own; until then, and after, the process
    // sits in an empty namespace so that nothing can reach a real network.
    // Made before QApplication starts any thread.
    std::unique_ptr<nicfw::test::ScopedNetNamespace> netns;
    if (!::testing::GTEST_FLAG(list_tests))
        netns = std::make_unique<nicfw::test::ScopedNetNamespace>();
    QApplication application(argc, argv);
    nicfw::ApplyDialogColours(application);
    return RUN_ALL_TESTS();
}
