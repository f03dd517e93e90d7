// One wizard per user: a later one hands over to the first, whose window comes to the front.
#include <gtest/gtest.h>

#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include "app/qt/SingleInstance.h"

namespace tvx::app {
namespace {

TEST(SingleInstance, ALaterWizardHandsOverToTheFirst) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  SingleInstance first(folder.path());
  ASSERT_EQ(first.Take(), SingleInstance::Claim::kFirst);
  QSignalSpy raised(&first, &SingleInstance::RaiseRequested);
  for (int later = 1; later <= 2; ++later) {
    SingleInstance again(folder.path());
    EXPECT_EQ(again.Take(), SingleInstance::Claim::kHandedOver);
    ASSERT_TRUE(raised.count() >= later || raised.wait(5000)) << later;
  }
  EXPECT_EQ(raised.count(), 2);
}

// A lock whose holder serves nothing (hung, or not one of ours): no second window either way.
TEST(SingleInstance, AFirstThatDoesNotAnswerIsNoReasonForASecondWindow) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QLockFile held(folder.filePath(QStringLiteral("TVX_BootLoader.lock")));
  ASSERT_TRUE(held.tryLock(0));
  SingleInstance later(folder.path(), 300);
  EXPECT_EQ(later.Take(), SingleInstance::Claim::kUnreachable);
}

TEST(SingleInstance, BringingToTheFrontShowsAMinimisedWindow) {
  QWidget window;
  window.showMinimized();
  BringToFront(window);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
}

}  // namespace
}  // namespace tvx::app
