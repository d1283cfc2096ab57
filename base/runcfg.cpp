/*
 * Reads the run configuration file line by line into a TagRunCfg and holds three process-wide
 * settings that other components read. ReadCfgFile splits each line into key and value, checks
 * line-range keys for overlap, and hands every other key, upper-cased, to ApplyKey. ApplyKey
 * converts the value and stores it, clamps it, or refuses it (sometimes with a run-log line) and
 * keeps the old value. A few keys also write straight through to the run log level or the atomics
 * below, so their effect starts while the file is still being read.
 */
#include "base/runcfg.h"

#include <algorithm>
#include <atomic>

#include "base/cfg_reader.h"
#include "base/host_ui.h"
#include "base/ip_allow.h"
#include "base/line_range.h"
#include "base/runlog.h"
#include "base/text.h"

namespace hv {
namespace {

// Relaxed atomics: each value stands alone and is read by other threads with no ordering against
// anything else; 2048 matches the record's default.
std::atomic<uint32_t> g_max_msg_num{2048};
std::atomic<int> g_db_max_conn{0};
std::atomic<bool> g_db_bitfield_is_digit{false};

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = AsciiUpper(c);
  return u;
}

bool IsTrueWord(std::string_view upper) { return upper == "YES" || upper == "TRUE" || upper == "1"; }

// A "level" value: YES/TRUE/1 give 1, anything else its number.
int Level(std::string_view value) { return IsTrueWord(Upper(value)) ? 1 : CfgAtol(value); }

// A value the key does not take: the previous one stays.
void LogKept(const std::string& key, const std::string& value, std::string_view why) {
  // Used where a refused value should be visible; several keys in ApplyKey refuse out-of-range
  // values silently instead.
  WriteRunLogAlwaysF("%s: %s = %s %.*s; the value stays as it was", kRunCfgFile, key.c_str(), value.c_str(),
                     int(why.size()), why.data());
}

// A count where 0 means "none": a negative value is refused.
void SetNonNegative(const std::string& key, const std::string& value, int& field) {
  const int n = CfgAtol(value);
  if (n >= 0) {
    field = n;
  } else {
    LogKept(key, value, "is negative");
  }
}

// A line count above its bound is clamped to it.
int ClampedCount(const std::string& key, const std::string& value, int max) {
  // Only the upper bound is checked: with max 1024, "2000" yields 1024 and a run-log line, while
  // "500" passes unchanged.
  const int n = CfgAtol(value);
  if (n <= max) return n;
  WriteRunLogAlwaysF("%s: %s = %s is more than %d; %d is used", kRunCfgFile, key.c_str(), value.c_str(), max, max);
  return max;
}

// key arrives upper-cased; v is the upper-cased value for word comparisons, while texts are stored
// as written. A key matching no branch is ignored without a log line.
void ApplyKey(const std::string& key, const std::string& value, TagRunCfg& cfg) {
  const std::string v = Upper(value);
  if (key == "IS_DISP_SENTE") {
    // "yes" gives 1, "note" gives 2, and any other word gives 0.
    cfg.disp_sente = IsTrueWord(v) ? 1 : v == "NOTE" ? 2 : 0;
  } else if (key == "IS_SHOW_FORM") {
    cfg.show_form = IsTrueWord(v) ? 1 : 0;
  } else if (key == "LANGUAGE_TYPE") {
    cfg.english = (v == "ENGLISH" || v == "EN") ? 1 : 0;
  } else if (key == "VIR_LINES_NUM") {
    cfg.vir_lines_num = ClampedCount(key, value, kMaxVirLines);
  } else if (key == "TOTAL_LINES_NUM") {
    cfg.total_lines_num = ClampedCount(key, value, kMaxTotalLines);
  } else if (key == "FORM_TITLE") {
    cfg.form_title = value;
  } else if (key == "TITLE1") {
    cfg.title1 = value;
  } else if (key == "TITLE2") {
    cfg.title2 = value;
  } else if (key == "TITLE3") {
    cfg.title3 = value;
  } else if (key == "COL_GROUP_NUM") {
    const int n = CfgAtol(value);
    // A count outside 1..10 is dropped silently and the previous value stays.
    if (n >= 1 && n <= 10) cfg.col_group_num = n;
  } else if (key == "MONITOR_PORT") {
    const int n = CfgAtol(value);
    if (n > 0 && n <= 65535) {
      cfg.monitor_port = n;
    } else {
      LogKept(key, value, "is no TCP port (1..65535)");
    }
  } else if (key == "MONITOR_BIND") {
    uint32_t addr = 0;
    // An empty value is accepted and clears the bind address.
    if (value.empty() || ParseIpv4(value, &addr)) {
      cfg.monitor_bind = value;
    } else {
      LogKept(key, value, "is no IPv4 address");
    }
  } else if (key == "MONITOR_ALLOW") {
    std::vector<std::string> bad;
    Ipv4AllowList::Parse(value, &bad);
    for (const std::string& entry : bad)
      WriteRunLogAlwaysF("%s: MONITOR_ALLOW: %s is no IPv4 address or range; it allows nothing", kRunCfgFile,
                         entry.c_str());
    // Stored even when some entries were bad; those entries were logged above.
    cfg.monitor_allow = value;
  } else if (key == "MONITOR_IDLE_S") {
    SetNonNegative(key, value, cfg.monitor_idle_s);
  } else if (key == "LOG_MAX_FILES") {
    SetNonNegative(key, value, cfg.log_max_files);
  } else if (key == "MONITOR_MAX_CONN") {
    const int n = CfgAtol(value);
    if (n <= 10) cfg.monitor_max_conn = n;
  } else if (key == "IS_WRITE_LOG") {
    cfg.write_log = Level(value);
    SetRunLogLevel(cfg.write_log);
  } else if (key == "IS_IMMEDIATE_LOG") {
    cfg.immediate_log = Level(value);
  } else if (key == "IS_DISP_TALKTIME") {
    cfg.disp_talk_time = Level(value);
  } else if (key == "LOG_FILE") {
    cfg.log_file = value;
  } else if (key == "LOG_SIZE") {
    // Given in megabytes and clamped first: "100" gives 80 * 1048576 = 83886080 bytes, and "1"
    // gives 2 * 1048576 = 2097152.
    cfg.log_size = std::clamp(CfgAtol(value), 2, 80) * 1048576;
  } else if (key == "MAX_MSG_NUM") {
    cfg.max_msg_num = CfgAtol(value);
    // Stored in the record and pushed to the queue limit at once.
    SetMaxMsgNum(static_cast<uint32_t>(cfg.max_msg_num));
  } else if (key == "LOAD_DELAY") {
    cfg.load_delay = std::max(CfgAtol(value), 5);
  } else if (key == "DISP_DELAY") {
    cfg.disp_delay = std::clamp(CfgAtol(value), 100, 15000);
  } else if (key == "SIP_LINES_NUM") {
    cfg.sip_lines_num = std::clamp(CfgAtol(value), 0, 5000);
  } else if (key == "SIP_PORT") {
    const int n = CfgAtol(value);
    if (n > 0 && n < 65536) cfg.sip_port = n;
  } else if (key == "SIP_BIND") {
    cfg.sip_bind = value;
  } else if (key == "SIP_PROXY") {
    cfg.sip_proxy = value;
  } else if (key == "SIP_REGISTRAR") {
    cfg.sip_registrar = value;
  } else if (key == "SIP_USER") {
    cfg.sip_user = value;
  } else if (key == "SIP_PASSWORD") {
    cfg.sip_password = value;
  } else if (key == "SIP_DOMAIN") {
    cfg.sip_domain = value;
  } else if (key == "SIP_REG_EXPIRES") {
    cfg.sip_reg_expires = std::clamp(CfgAtol(value), 60, 86400);
  } else if (key == "SIP_ALLOW") {
    cfg.sip_allow = value;
  } else if (key == "SIP_AUTH_USERS") {
    cfg.sip_auth_users = value;
  } else if (key == "RTP_PORT_MIN") {
    const int n = CfgAtol(value);
    // Each bound is checked on its own: the lower one must be 1024..65534, the upper one
    // 1025..65535.
    if (n >= 1024 && n < 65535) cfg.rtp_port_min = n;
  } else if (key == "RTP_PORT_MAX") {
    const int n = CfgAtol(value);
    if (n > 1024 && n < 65536) cfg.rtp_port_max = n;
  } else if (key == "HTTP_MAX_BODY") {
    cfg.http_max_body = std::clamp<int64_t>(CfgAtol(value), 1024, 1073741824);
  } else if (key == "HTTP_CA_FILE") {
    cfg.http_ca_file = value;
  } else if (key == "DB_MAX_CONN") {
    // Only the process-wide value is set; the record has no field for it.
    SetDbMaxConn(CfgAtol(value));
  } else if (key == "DB_BITFIELD_IS_DIGIT") {
    // A true word or any non-zero number turns it on.
    SetDbBitfieldIsDigit(IsTrueWord(v) || CfgAtol(value) != 0);
  } else if (key == "DB_CHARSET") {
    // An empty value keeps the previous character set.
    if (!value.empty()) cfg.db_charset = value;
  } else if (key == "DB_ORN_LIBRARY") {
    cfg.db_orn_library = value;
  } else if (key == "ISDN_CALLING_NUMBER") {
    // An empty value passes this test, which sets the number back to the network's own.
    const bool digits = value.size() <= 20 && value.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
      cfg.isdn_calling_number = value;
    } else {
      LogKept(key, value, "is no number of at most 20 digits");
    }
  } else if (key == "DB_CELL_SIZE") {
    cfg.db_cell_size = std::clamp(CfgAtol(value), 16, 1048576);
  }
}

}  // namespace

TagRunCfg::TagRunCfg() : title1(HV_GBK("用户消息1")), title2(HV_GBK("用户消息2")), title3(HV_GBK("用户消息3")) {}

TagRunCfg& TheRunCfg() {
  // Function-local static: constructed on the first call, with initialisation made thread-safe by
  // the language.
  static TagRunCfg cfg;
  return cfg;
}

int ReadCfgFile(std::string_view path, TagRunCfg* cfg) {
  if (!cfg) return -1;
  CfgFileReader reader{std::string(path)};
  if (!reader.IsOpen()) {
    WriteRawLog("ReadCfgFile Err");
    return -2;
  }
  LineOverlapCheck overlap;
  std::string line;
  // Lines that SplitCfgLine rejects are skipped, and a range key whose ParseLineRange fails is
  // skipped without touching the overlap check.
  while (reader.Next(line)) {
    std::optional<CfgEntry> entry = SplitCfgLine(line);
    if (!entry) continue;
    if (IsLineRangeKey(entry->key)) {
      std::optional<std::vector<int>> lines = ParseLineRange(entry->key);
      if (lines && !overlap.Add(*lines)) {
        TheHostUi().MessageBox("Halvorn System", "Error : HvTelRun.Cfg : lines overlap");
        // Returns at once: keys after this line are not applied, while those before it remain in
        // cfg.
        return -3;
      }
      continue;
    }
    ApplyKey(Upper(entry->key), entry->value, *cfg);
  }
  return 0;
}

void SetMaxMsgNum(uint32_t n) { g_max_msg_num.store(n, std::memory_order_relaxed); }
uint32_t MaxMsgNum() { return g_max_msg_num.load(std::memory_order_relaxed); }
void SetDbMaxConn(int n) { g_db_max_conn.store(n, std::memory_order_relaxed); }
int DbMaxConn() { return g_db_max_conn.load(std::memory_order_relaxed); }
void SetDbBitfieldIsDigit(bool on) { g_db_bitfield_is_digit.store(on, std::memory_order_relaxed); }
bool DbBitfieldIsDigit() { return g_db_bitfield_is_digit.load(std::memory_order_relaxed); }

}  // namespace hv
