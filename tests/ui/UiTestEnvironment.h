#pragma once

#include <QApplication>
#include <QDialog>
#include <QRect>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace nicfw::test {

// True when main() moved the process into a private network namespace, so
// that the discovery of a main window cannot reach any real network.
bool InPrivateNetNamespace();

#define NICFW_REQUIRE_PRIVATE_NETNS()                                                   \
    do {                                                                                \
        if (!::nicfw::test::InPrivateNetNamespace())                                    \
            GTEST_SKIP() << "opening the main window needs a private network namespace"; \
    } while (0)

// Ends every modal window once the running test has failed: a failed
// ASSERT inside a dialog's callback returns before the callback closes the
// dialog, which would otherwise stay open until ctest's timeout.
inline void CloseModalWindowsAfterAFailure()
{
    if (!::testing::Test::HasFailure())
        return;
    // Bounded: a window that will not go must not spin here.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->QDialog::done(QDialog::Rejected); // past overrides that refuse to close
        else
            modal->close();
    }
}

// Runs `action` once the next modal loop is running.
inline void WhenModal(std::function<void()> action)
{
    QTimer::singleShot(0, qApp, [action = std::move(action)] {
        action();
        CloseModalWindowsAfterAFailure();
    });
}

// Whether `inner`'s centre lies on `outer`'s, within a pixel of rounding.
inline ::testing::AssertionResult CentredOver(const QRect& inner, const QRect& outer)
{
    const int dx = (2 * inner.x() + inner.width()) - (2 * outer.x() + outer.width());
    const int dy = (2 * inner.y() + inner.height()) - (2 * outer.y() + outer.height());
    if (std::abs(dx) <= 2 && std::abs(dy) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "centre off by (" << dx / 2.0 << ", " << dy / 2.0 << ")";
}

} // namespace nicfw::test
