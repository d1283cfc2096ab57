/*
 * Builds the board card from the topology file and keeps the simulated boards reachable through a
 * process-wide pointer guarded by g_mu. MakeBoardCard reads the topology and falls back to a card
 * without boards when there is no file or it is invalid. Otherwise it starts the boards' timer
 * thread and hands them to SimBoardCard, whose constructor installs them and whose destructor
 * clears them again.
 */
#include "lines/board/board_card.h"

#include <mutex>

#include "base/host_ui.h"
#include "base/runlog.h"
#include "lines/board/dlggc_drive.h"

namespace hv {

namespace {

std::mutex g_mu;
std::shared_ptr<board::SimBoards> g_boards;

// The driver on the simulated boards; they stay installed as long as it lives.
class SimBoardCard final : public TagDlgGcDrive {
 public:
  explicit SimBoardCard(std::shared_ptr<board::SimBoards> boards) : TagDlgGcDrive(boards) {
    InstallSimBoards(std::move(boards));
  }
  ~SimBoardCard() override { InstallSimBoards(nullptr); }
};

}  // namespace

std::shared_ptr<board::SimBoards> TheSimBoards() {
  std::lock_guard lock(g_mu);
  return g_boards;
}

void InstallSimBoards(std::shared_ptr<board::SimBoards> boards) {
  std::lock_guard lock(g_mu);
  g_boards = std::move(boards);
}

std::unique_ptr<TagHvCard> MakeBoardCard() {
  board::Topology topo;
  std::string error;
  const int r = board::ReadTopology(board::kTopologyFile, &topo, &error);
  // A result of 1 gives a card without boards and no report; any other nonzero result is logged
  // and shown before the same fallback.
  if (r == 1) return std::make_unique<TagNoBoardDrive>();
  if (r != 0) {
    WriteRunLogAlways(error);
    TheHostUi().MessageBox("InitTelCard", error);
    return std::make_unique<TagNoBoardDrive>();
  }
  auto boards = std::make_shared<board::SimBoards>(std::move(topo));
  boards->StartTimerThread();  // events come by themselves, as from boards
  return std::make_unique<SimBoardCard>(std::move(boards));
}

}  // namespace hv
