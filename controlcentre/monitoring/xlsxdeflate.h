#pragma once

namespace statreport {

// Members of workbooks this process has written with the fastest deflate level (see
// xlsxdeflate.cpp); stays 0 where the workbook library does not go through the system's
// minizip. The report calls it, which also keeps the override linked into every program.
int fastDeflateMembers();

}   // namespace statreport
