// The run configuration: the settings of "HvTelRun.cfg" in one process-wide
// record, and the reader that fills it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

inline constexpr char kRunCfgFile[] = "HvTelRun.cfg";

// Upper bounds of the line counts: larger values are clamped to them, with a
// run-log line. The total bound is what the status display and the monitor
// protocol can number (i16 line numbers).
inline constexpr int kMaxVirLines = 1024;
inline constexpr int kMaxTotalLines = 32767;

// Defaults are those of a missing key. Texts are GBK.
struct TagRunCfg {
  TagRunCfg();

  int disp_sente = 1;                    // IS_DISP_SENTE: 1 show statements, 2 notes, 0 off
  int vir_lines_num = 2;                 // VIR_LINES_NUM, <= kMaxVirLines
  int total_lines_num = 0;               // TOTAL_LINES_NUM, 0 = no limit, <= kMaxTotalLines
  std::string title1;                    // TITLE1 ("用户消息1")
  std::string title2;                    // TITLE2 ("用户消息2")
  std::string title3;                    // TITLE3 ("用户消息3")
  std::string form_title;                // FORM_TITLE
  uint8_t english = 0;                   // LANGUAGE_TYPE: 1 English texts, 0 Chinese
  uint8_t show_form = 1;                 // IS_SHOW_FORM
  int col_group_num = 1;                 // COL_GROUP_NUM, 1..10
  int monitor_port = 2004;               // MONITOR_PORT, 1..65535
  int monitor_max_conn = 0;              // MONITOR_MAX_CONN, <= 10
  std::string monitor_bind;              // MONITOR_BIND: dotted IPv4 address; empty = all
  std::string monitor_allow;             // MONITOR_ALLOW: addresses and CIDR ranges; empty = any
  int monitor_idle_s = 300;              // MONITOR_IDLE_S: a client silent this long is dropped; 0 = never
  int write_log = 0;                     // IS_WRITE_LOG: the run log level
  int immediate_log = 1;                 // IS_IMMEDIATE_LOG
  int disp_talk_time = 0;                // IS_DISP_TALKTIME
  int load_delay = 125;                  // LOAD_DELAY, ms, >= 5
  int disp_delay = 500;                  // DISP_DELAY, ms, 100..15000
  std::string log_file = "msg_log.txt";  // LOG_FILE
  int log_size = 2100000;                // LOG_SIZE, bytes (the file gives megabytes, 2..80)
  int log_max_files = 0;                 // LOG_MAX_FILES: dated log files kept; 0 = all
  int max_msg_num = 2048;                // MAX_MSG_NUM
  // SIP lines (lines/sip). Passwords are never written to the run log.
  int sip_lines_num = 0;             // SIP_LINES_NUM, 0..5000
  int sip_port = 5060;               // SIP_PORT, 1..65535
  std::string sip_bind = "0.0.0.0";  // SIP_BIND: the listening address (also of RTP)
  std::string sip_proxy;             // SIP_PROXY: host[:port] of outbound calls
  std::string sip_registrar;         // SIP_REGISTRAR: host[:port]; registration when set with SIP_USER
  std::string sip_user;              // SIP_USER
  std::string sip_password;          // SIP_PASSWORD
  std::string sip_domain;            // SIP_DOMAIN: of this side's address (default: the registrar's host)
  int sip_reg_expires = 300;         // SIP_REG_EXPIRES, seconds, 60..86400
  std::string sip_allow;             // SIP_ALLOW: CIDR list (default loopback, registrar, proxy)
  std::string sip_auth_users;        // SIP_AUTH_USERS: name:password,... for callers
  int rtp_port_min = 20000;          // RTP_PORT_MIN
  int rtp_port_max = 30000;          // RTP_PORT_MAX
  int64_t http_max_body = 4194304;       // HTTP_MAX_BODY, bytes, 1024..1073741824: largest HTTP body taken
  std::string http_ca_file;              // HTTP_CA_FILE: certificates trusted besides the system's store
  std::string db_charset = "gbk";        // DB_CHARSET: character set of MariaDB/MySQL connections
  int db_cell_size = 4096;               // DB_CELL_SIZE: bytes of a pooled result cell, 16..1048576
  // ISDN_CALLING_NUMBER: the calling number digital trunks present on their
  // outbound calls (SetCallerId overrides it); empty: the network's own.
  std::string isdn_calling_number;
  // DB_ORN_LIBRARY: the maker's database client library (a name or a path).
  std::string db_orn_library = "libOrnDbApi.so";
};

// The process-wide record, default-constructed before first use. It is filled
// at start-up, before the line threads exist, and only read afterwards.
TagRunCfg& TheRunCfg();

// Reads a configuration file into cfg. Keys absent from the file keep their
// values. Returns 0; -1 when cfg is null; -2 when the file cannot be opened
// (raw trace "ReadCfgFile Err"); -3 when two range lines, or one range line
// twice, name the same line (message box "Error : HvTelRun.Cfg : lines
// overlap" titled "Halvorn System"). IS_WRITE_LOG also sets the run log level
// at once; MAX_MSG_NUM, DB_MAX_CONN and DB_BITFIELD_IS_DIGIT also set the
// process-wide values below. A range line naming more than 5120 lines is
// skipped with a run-log line; so is a value outside its key's range (kept:
// the previous value; clamped: the line counts). A path that is a directory
// cannot be opened (-2).
int ReadCfgFile(std::string_view path, TagRunCfg* cfg);

// Process-wide settings of other components that the reader writes straight
// through (the message queues and the database layer read them).
void SetMaxMsgNum(uint32_t n);  // queue length limit, 0 = none; default 2048
uint32_t MaxMsgNum();
void SetDbMaxConn(int n);  // connections per database pool key, 0 = no pool
int DbMaxConn();
void SetDbBitfieldIsDigit(bool on);  // boolean fields read as "1"/"0"
bool DbBitfieldIsDigit();

}  // namespace hv
