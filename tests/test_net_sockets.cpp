// The socket table of the script built-ins: ids are never given out twice,
// a closed id is gone at once while an operation still using it keeps its
// descriptor until it returns, and a line's set closes what it holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/net_sockets.h"

namespace hv {
namespace {

int NewSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(SocketTable, IdsAreNeverReused) {
  SocketTable table;
  const int a = table.Add(NewSocket(), SocketKind::kTcp, false);
  EXPECT_EQ(a, 1);
  EXPECT_TRUE(table.Close(a));
  EXPECT_FALSE(table.Close(a));
  const int b = table.Add(NewSocket(), SocketKind::kUdp, true);
  EXPECT_GT(b, a);  // the descriptor number may come back; the id does not
  EXPECT_EQ(table.Find(a), nullptr);
  ASSERT_NE(table.Find(b), nullptr);
  EXPECT_EQ(table.Find(b)->kind(), SocketKind::kUdp);
  EXPECT_TRUE(table.Find(b)->blocking());
  EXPECT_NE(::fcntl(table.Find(b)->fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(table.Find(-1), nullptr);
  EXPECT_EQ(table.Count(), 1u);
}

TEST(SocketTable, TheDescriptorLivesWhileAnOperationUsesIt) {
  SocketTable table;
  const int id = table.Add(NewSocket(), SocketKind::kTcp, false);
  std::shared_ptr<NetSocket> inUse = table.Find(id);
  const int fd = inUse->fd();
  EXPECT_TRUE(table.Close(id));
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_TRUE(IsOpen(fd));
  inUse.reset();
  EXPECT_FALSE(IsOpen(fd));
}

TEST(SocketTable, ASetClosesWhatItHolds) {
  const size_t before = TheSockets().Count();
  {
    SocketSet set;
    set.Add(TheSockets().Add(NewSocket(), SocketKind::kTcp, false));
    set.Add(TheSockets().Add(NewSocket(), SocketKind::kTcp, false));
    EXPECT_EQ(TheSockets().Count(), before + 2);
  }
  EXPECT_EQ(TheSockets().Count(), before);
}

}  // namespace
}  // namespace hv
