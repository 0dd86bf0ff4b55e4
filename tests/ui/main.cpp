#include "support/NetNamespace.h"
#include "ui/ToolApp.h"
#include "ui/UiTestEnvironment.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace nicfw::test {
namespace {
bool privateNetNamespace = false;
}

bool InPrivateNetNamespace()
{
    return privateNetNamespace;
}

} // namespace nicfw::test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before QApplication starts any thread: every thread then lives in the
    // namespace, and the main window's discovery broadcast stays inside it.
    std::unique_ptr<nicfw::test::ScopedNetNamespace> netns;
    if (!::testing::GTEST_FLAG(list_tests)) {
        netns = std::make_unique<nicfw::test::ScopedNetNamespace>();
        nicfw::test::privateNetNamespace = netns->Ok();
    }
    QApplication application(argc, argv);
    nicfw::ApplyDialogColours(application);
    // Also for dialogs that come up after the failing callback.
    QTimer failureWatch;
    QObject::connect(&failureWatch, &QTimer::timeout, &nicfw::test::CloseModalWindowsAfterAFailure);
    failureWatch.start(100);
    return RUN_ALL_TESTS();
}
