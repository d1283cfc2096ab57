// The card of the telephony boards, as the line manager makes it: with a
// topology file ("Boards.cfg") in the program directory the simulated boards
// are built from it and the board driver runs on them; without one there
// are no boards and the card has no lines. The simulated boards stay
// reachable process-wide for the far-end harness (tests, the control
// socket's board commands) while the card exists.
#pragma once

#include <memory>

#include "lines/board/sim_boards.h"
#include "lines/hvcard.h"

namespace hv {

// The card of the boards of the working directory. A topology file that is
// not valid is reported (run log and message box) and gives no boards.
std::unique_ptr<TagHvCard> MakeBoardCard();

// The simulated boards in use, or null.
std::shared_ptr<board::SimBoards> TheSimBoards();
void InstallSimBoards(std::shared_ptr<board::SimBoards> boards);

}  // namespace hv
