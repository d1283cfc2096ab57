// The back-ends behind MakeDbBackEnd, one file each, and the client
// libraries that three of them load at run time.
#pragma once

#include <memory>
#include <string>

#include "services/db_layer.h"

namespace hv {

// dBASE III file p1 (services/db_dbase.cpp).
std::unique_ptr<TagDataSet> MakeDbfData(const std::string& path);
// SQL Server through DB-Library: server, user, password, application and
// log name (services/db_dblib.cpp).
std::unique_ptr<TagDataSet> MakeSybData(const DbParams& p);
// A connection string through ODBC; p4 opens the shared log
// (services/db_odbc.cpp).
std::unique_ptr<TagDataSet> MakeAdoData(const std::string& connection, const std::string& p4);
// MySQL / MariaDB: host (optionally ":port", or a socket path), user,
// password, log name (services/db_mysql.cpp).
std::unique_ptr<TagDataSet> MakeMySqlData(const DbParams& p);
// The maker's library: p1 "host[:port]" (port 2013 when absent), user,
// password, log name (services/db_maker.cpp).
std::unique_ptr<TagDataSet> MakeOrnDbData(const DbParams& p);

// Loading and unloading of the client libraries, one pair per back-end. A
// back-end also loads its library on first use when the host has not.
void LoadMySqlLibrary();
bool UnloadMySqlLibrary();  // false when datasets still use it
void LoadSybLibrary();
bool UnloadSybLibrary();
void LoadOrnDbLibrary();
bool UnloadOrnDbLibrary();

}  // namespace hv
