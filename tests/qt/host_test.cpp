// A refresh over the real host lists this test's own loopback connections.
// Only 127.0.0.2 and 127.0.0.3 are used: no traffic leaves the machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/main_window.h"
#include "platform/controls.h"
#include "platform/qt/connection_list.h"
#include "tests/support/loopback.h"

namespace ostrand {
namespace {

std::string OwnExecutableName() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

TEST(QtHostTest, RefreshListsThisProcessesLoopbackConnections) {
  testing::Loopback loopback;
  std::vector<testing::Loopback::Connection> connections;
  for (int i = 0; i < 2; ++i) {
    connections.push_back(loopback.Connect());
    ASSERT_GE(connections.back().server, 0) << "loopback sockets on 127.0.0.2/127.0.0.3";
  }

  std::unique_ptr<QWidget> window = qt::BuildMainWindow();
  ASSERT_NE(window, nullptr);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QTest::mouseClick(window->findChild<QPushButton*>("RefreshButton"), Qt::LeftButton);

  const std::string name = OwnExecutableName();
  const std::string pid = std::to_string(::getpid());
  auto listed = [](const std::string& local, const std::string& remote) {
    for (int row = 0; row < ui::RowCount(); ++row) {
      if (ui::CellText(row, ui::kColumnLocal) == local &&
          ui::CellText(row, ui::kColumnRemote) == remote)
        return row;
    }
    return -1;
  };
  for (const testing::Loopback::Connection& c : connections) {
    const std::string client = testing::LocalEndpointOf(c.client);
    const std::string server = testing::LocalEndpointOf(c.server);
    for (const auto& [local, remote] : {std::pair{client, server}, std::pair{server, client}}) {
      SCOPED_TRACE(local + " -> " + remote);
      const int row = listed(local, remote);
      ASSERT_GE(row, 0);
      EXPECT_EQ(ui::CellText(row, ui::kColumnProcess), name);
      EXPECT_EQ(ui::CellText(row, ui::kColumnState), "\xD2\xD1\xBD\xA8\xC1\xA2");  // 已建立
      EXPECT_EQ(ui::CellText(row, ui::kColumnPid), pid);
    }
    // The listener has no remote end and gets no row.
    EXPECT_EQ(listed(server, "0.0.0.0:0"), -1);
  }
  // Rows reach the screen as UTF-8 texts.
  auto* list = window->findChild<qt::ConnectionListView*>("ConnectionList");
  bool shown = false;
  for (int row = 0; row < list->model()->rowCount(); ++row)
    shown |= list->model()->index(row, ui::kColumnProcess).data().toString() ==
             QString::fromStdString(name);
  EXPECT_TRUE(shown);
}

// The program reads no command line: an option that Qt would act on (here a
// platform that does not exist, which would end it at once) changes nothing.
TEST(QtProgramTest, IgnoresItsCommandLine) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(OSTRAND_PROGRAM, OSTRAND_PROGRAM, "-platform", "no-such-platform", "-reverse",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 30 && ended == 0; ++i) {
    usleep(100000);
    ended = waitpid(child, &status, WNOHANG);
  }
  EXPECT_EQ(ended, 0) << "the program ended, status " << status;
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
}

}  // namespace
}  // namespace ostrand
