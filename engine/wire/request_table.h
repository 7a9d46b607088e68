// The request codes of the protocol: which port serves each, and whether it
// may run nested, inside a callback wait of another request on the same
// connection. The names come from TranslateRequestConstant.
//
// A code that is absent, or that the port does not serve, gets the invalid-
// request reply (NIMBRA_REMOTEINVREQUEST, 11308). The codes that may not run
// nested would free or reopen what the interrupted request still uses
// (sessions, databases, cursors, statements, the server itself).
//
// A repeatable request gives the same answer and changes nothing when it
// runs twice: it only reads, or a cursor request carries the client's own
// position or positions absolutely. A client resends a completely written
// request after a lost connection only when it is repeatable, since the
// server may already have run it. 230 (read a record) is repeatable only
// without its lock flag, which its sender knows; 240 opens BLOBs and the
// block reads 1270 and 1280 move on from the server cursor's position, so
// they are not.
#pragma once

#include <cstdint>
#include <span>

namespace nimbra {

enum TRequestCode : uint16_t {
  REQUEST_CONNECTPARAMS = 0,
  REQUEST_PING = 1,
  REQUEST_RECONNECT = 10,
  REQUEST_LOGIN = 20,
  REQUEST_LOGOUT = 30,
  REQUEST_SESSIONPARAMS = 40,
  REQUEST_DELALLMEMTABLES = 41,
  REQUEST_GETTABLENAMES = 50,
  REQUEST_OPENDATADIR = 60,
  REQUEST_CLOSEDATADIR = 70,
  REQUEST_ADDPASSWORD = 80,
  REQUEST_DELPASSWORD = 90,
  REQUEST_DELALLPASSWORDS = 100,
  REQUEST_STARTTRANS = 110,
  REQUEST_COMMITTRANS = 120,
  REQUEST_ROLLBACKTRANS = 130,
  REQUEST_BACKUP = 131,
  REQUEST_BACKUPINFO = 132,
  REQUEST_RESTORE = 133,
  REQUEST_CREATECURSOR = 140,
  REQUEST_OPENCURSOR = 150,
  REQUEST_CLOSECURSOR = 160,
  REQUEST_FREECURSOR = 170,
  REQUEST_SETINDEXNAME = 180,
  REQUEST_SETTOBEGIN = 190,
  REQUEST_SETTOEND = 200,
  REQUEST_SETTORECNO = 210,
  REQUEST_SETTOCURSOR = 220,
  REQUEST_GETCURRECORD = 230,
  REQUEST_CLONECURRECORD = 240,
  REQUEST_GETNEXTRECORD = 250,
  REQUEST_GETPRIORRECORD = 260,
  REQUEST_APPENDRECORD = 270,
  REQUEST_MODIFYRECORD = 280,
  REQUEST_DELETERECORD = 290,
  REQUEST_CANCELRECORD = 300,
  REQUEST_FLUSHBUFFERS = 310,
  REQUEST_FLUSHOSBUFFERS = 320,
  REQUEST_REFRESH = 330,
  REQUEST_SETTOBOOKMARK = 340,
  REQUEST_FIND = 350,
  REQUEST_LOCATE = 360,
  REQUEST_SETRANGE = 370,
  REQUEST_RESETRANGE = 380,
  REQUEST_LOCKTABLE = 390,
  REQUEST_UNLOCKTABLE = 400,
  REQUEST_UNLOCKRECORD = 410,
  REQUEST_LOCKSEMAPHORE = 420,
  REQUEST_UNLOCKSEMAPHORE = 430,
  REQUEST_GETDATAHEADER = 440,
  REQUEST_TABLEEXISTS = 450,
  REQUEST_TABLESIZE = 451,
  REQUEST_OPENBLOB = 640,
  REQUEST_FREEBLOB = 650,
  REQUEST_FREEALLBLOBS = 660,
  REQUEST_ADDCALLBACKFILTER = 730,
  REQUEST_CALLBACKRESPONSE = 780,
  REQUEST_CHANGEOWNPASSWORD = 840,  // the protocol gives it no name
  REQUEST_TEXTINDEXPARAMS = 710,
  REQUEST_ADDEXPRFILTER = 720,
  REQUEST_DROPFILTER = 740,
  REQUEST_ACTIVATEFILTER = 750,
  REQUEST_DEACTIVATEFILTER = 760,
  REQUEST_CREATETABLE = 470,
  REQUEST_ALTERTABLE = 480,
  REQUEST_REPAIRTABLE = 490,
  REQUEST_UPGRADETABLE = 500,
  REQUEST_EMPTYTABLE = 510,
  REQUEST_DELETETABLE = 520,
  REQUEST_RENAMETABLE = 530,
  REQUEST_OPTIMIZETABLE = 540,
  REQUEST_COPYTABLE = 550,
  REQUEST_IMPORTTABLE = 560,
  REQUEST_EXPORTTABLE = 570,
  REQUEST_LOADFROMSTREAM = 580,
  REQUEST_SAVETOSTREAM = 590,
  REQUEST_ADDPRIMARYINDEX = 600,
  REQUEST_ADDSECONDARYINDEX = 610,
  REQUEST_DELETEINDEX = 620,
  REQUEST_DELETEALLINDEXES = 630,
  REQUEST_READNEXTRECORDBLOCK = 1270,
  REQUEST_READPRIORRECORDBLOCK = 1280,
  REQUEST_READFIRSTRECORDBLOCK = 1290,
  REQUEST_READLASTRECORDBLOCK = 1300,
  REQUEST_READABSOLUTERECORDBLOCK = 1310,
  REQUEST_READBOOKMARKRECORDBLOCK = 1320,
  REQUEST_REFRESHRECORDBLOCK = 1330,
  REQUEST_ADDRECORDBLOCK = 1340,
  REQUEST_UPDATERECORDBLOCK = 1350,
  REQUEST_DELETERECORDBLOCK = 1360,
  REQUEST_CREATESTMT = 790,
  REQUEST_PREPARESTMT = 800,
  REQUEST_EXECUTESTMT = 810,
  REQUEST_FREESTMT = 820,
  REQUEST_SAVERESULT = 830,
};

enum class TServerPort : uint8_t { Database, Admin };

struct TRequestInfo {
  uint16_t Code;
  bool Database;  // served on the database port
  bool Admin;     // served on the administration port
  bool Nestable;  // may run during a callback wait
  bool Repeatable;
};

// Every code that some port serves, ascending.
std::span<const TRequestInfo> RequestTable();
// Null for a code no port serves.
const TRequestInfo* FindRequest(uint16_t Code);
bool PortServes(TServerPort Port, uint16_t Code);
bool MayRunNested(uint16_t Code);
bool IsRepeatable(uint16_t Code);

}  // namespace nimbra
