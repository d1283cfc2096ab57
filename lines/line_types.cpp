/*
 * Maps a line type code to its four-character name by table index, giving "OTH " for any code
 * outside the table.
 */
#include "lines/line_types.h"

namespace hv {

const char* LineTypeName(int type) {
  static const char* const kNames[] = {"VIR ", "A_EX", "A_IN", "REC ", "DIG ", "H323", "SIP ", "VOIP", "FAX "};
  if (type >= 0 && type < int(sizeof kNames / sizeof kNames[0])) return kNames[type];
  return "OTH ";
}

}  // namespace hv
