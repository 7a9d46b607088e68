// The engine's error codes with their constant names, for raising sites.
//
// Codes without a constant name (10243, 11299 ... 11307, 11315) are written
// as numbers where they are raised. The messages belong to the error table
// (error_table.h).
#pragma once

#include <cstdint>

namespace nimbra {

// Zero cannot be raised through TEngineFile::Check, which passes results of 0 or more and raises
// negated codes. A new code must be nonzero and fit 16 bits, since Check casts to uint16_t: 70000
// would arrive as 4464.
inline constexpr uint16_t NIMBRA_NONE = 0;
// Values ascend down the list with gaps between them. Codes are also quoted as plain numbers
// elsewhere, such as 11010 in a test name, so renumbering a constant here would leave those
// behind.
inline constexpr uint16_t NIMBRA_BOF = 8705;
inline constexpr uint16_t NIMBRA_EOF = 8706;
inline constexpr uint16_t NIMBRA_KEYORRECDELETED = 8708;
inline constexpr uint16_t NIMBRA_NOCURRREC = 8709;
inline constexpr uint16_t NIMBRA_RECNOTFOUND = 8710;
inline constexpr uint16_t NIMBRA_ENDOFBLOB = 8711;
inline constexpr uint16_t NIMBRA_HEADERCORRUPT = 8961;
inline constexpr uint16_t NIMBRA_FILECORRUPT = 8962;
inline constexpr uint16_t NIMBRA_MEMOCORRUPT = 8963;
inline constexpr uint16_t NIMBRA_INDEXCORRUPT = 8965;
// In TEngineFile: a short or failed read, or a closed file on the reading side of a transfer.
inline constexpr uint16_t NIMBRA_READERR = 9217;
// In TEngineFile: an incomplete write, a sync the OS refused, or a closed file on the writing
// side. Writing to a file opened read-only ends here as well.
inline constexpr uint16_t NIMBRA_WRITEERR = 9218;
inline constexpr uint16_t NIMBRA_RECTOOBIG = 9477;
inline constexpr uint16_t NIMBRA_TABLEFULL = 9479;
inline constexpr uint16_t NIMBRA_DATABASEFULL = 9480;
inline constexpr uint16_t NIMBRA_INTERNALLIMIT = 9482;
inline constexpr uint16_t NIMBRA_INDEXLIMIT = 9487;
inline constexpr uint16_t NIMBRA_FLDLIMIT = 9492;
inline constexpr uint16_t NIMBRA_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t NIMBRA_BLOBLIMIT = 9498;
inline constexpr uint16_t NIMBRA_KEYVIOL = 9729;
inline constexpr uint16_t NIMBRA_MINVALERR = 9730;
inline constexpr uint16_t NIMBRA_MAXVALERR = 9731;
inline constexpr uint16_t NIMBRA_REQDERR = 9732;
inline constexpr uint16_t NIMBRA_OUTOFRANGE = 9985;
inline constexpr uint16_t NIMBRA_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t NIMBRA_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t NIMBRA_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t NIMBRA_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t NIMBRA_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t NIMBRA_INVALIDPASSWORD = 10015;
inline constexpr uint16_t NIMBRA_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t NIMBRA_INVALIDIDXDESC = 10023;
inline constexpr uint16_t NIMBRA_INVALIDKEY = 10026;
inline constexpr uint16_t NIMBRA_INDEXEXISTS = 10027;
inline constexpr uint16_t NIMBRA_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t NIMBRA_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t NIMBRA_TABLEOPEN = 10031;
inline constexpr uint16_t NIMBRA_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t NIMBRA_NOSUCHFILTER = 10050;
inline constexpr uint16_t NIMBRA_INVALIDFILTER = 10051;
// The codes from here to 10230 come in pairs: an odd value for the LOCK name, the next even one
// for its UNLOCK partner, as in 10221 and 10222.
inline constexpr uint16_t NIMBRA_LOCKREADLOCK = 10221;
inline constexpr uint16_t NIMBRA_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t NIMBRA_LOCKWRITELOCK = 10223;
inline constexpr uint16_t NIMBRA_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t NIMBRA_READLOCK = 10225;
inline constexpr uint16_t NIMBRA_READUNLOCK = 10226;
inline constexpr uint16_t NIMBRA_WRITELOCK = 10227;
inline constexpr uint16_t NIMBRA_WRITEUNLOCK = 10228;
inline constexpr uint16_t NIMBRA_TRANSLOCK = 10229;
inline constexpr uint16_t NIMBRA_TRANSUNLOCK = 10230;
inline constexpr uint16_t NIMBRA_LOCKED = 10241;
// The next number, 10243, is in use without a name, so it is not free for a new constant.
inline constexpr uint16_t NIMBRA_UNLOCKFAILED = 10242;
inline constexpr uint16_t NIMBRA_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t NIMBRA_RECLOCKFAILED = 10258;
inline constexpr uint16_t NIMBRA_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t NIMBRA_NOTABLOB = 10753;
// TEngineFile::OpenFile raises this itself when the file does not exist, before it asks the engine
// to open it; a delete gets it back from the engine.
inline constexpr uint16_t NIMBRA_OSENOENT = 11010;
// The numbers do not run in errno order: on Linux EACCES is 13 and EMFILE 24, yet EMFILE comes
// first here. An errno value therefore needs a mapping, not a fixed offset.
inline constexpr uint16_t NIMBRA_OSEMFILE = 11012;
inline constexpr uint16_t NIMBRA_OSEACCES = 11013;
inline constexpr uint16_t NIMBRA_OSEBADF = 11014;
inline constexpr uint16_t NIMBRA_OSENOMEM = 11016;
inline constexpr uint16_t NIMBRA_OSENODEV = 11023;
inline constexpr uint16_t NIMBRA_OSENOTSAM = 11025;
// ConvertExceptionToCode returns this for anything but an engine error, also for an empty pointer,
// so on its own it says nothing about the cause.
inline constexpr uint16_t NIMBRA_OSUNKNOWN = 11047;
inline constexpr uint16_t NIMBRA_REMOTECOMMLOST = 11276;
inline constexpr uint16_t NIMBRA_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t NIMBRA_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t NIMBRA_REMOTECONNECT = 11280;
inline constexpr uint16_t NIMBRA_REMOTENOLOGIN = 11281;
inline constexpr uint16_t NIMBRA_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t NIMBRA_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t NIMBRA_REMOTECALLBACK = 11284;
inline constexpr uint16_t NIMBRA_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t NIMBRA_REMOTEVERSION = 11286;
inline constexpr uint16_t NIMBRA_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t NIMBRA_REMOTENOTAUTH = 11288;
inline constexpr uint16_t NIMBRA_REMOTENOTADMIN = 11289;
inline constexpr uint16_t NIMBRA_REMOTEINVUSER = 11290;
inline constexpr uint16_t NIMBRA_REMOTENOUSER = 11291;
inline constexpr uint16_t NIMBRA_REMOTEDUPUSER = 11292;
inline constexpr uint16_t NIMBRA_REMOTEINVDB = 11293;
inline constexpr uint16_t NIMBRA_REMOTENODB = 11294;
inline constexpr uint16_t NIMBRA_REMOTEDUPDB = 11295;
inline constexpr uint16_t NIMBRA_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t NIMBRA_REMOTENODBUSER = 11297;
// The numbers 11299 to 11307 after this one are raised without constants and so are taken.
inline constexpr uint16_t NIMBRA_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t NIMBRA_REMOTEINVREQUEST = 11308;
inline constexpr uint16_t NIMBRA_IMPORTERROR = 11309;
inline constexpr uint16_t NIMBRA_EXPORTERROR = 11310;
inline constexpr uint16_t NIMBRA_LOADSTREAMERROR = 11312;
inline constexpr uint16_t NIMBRA_SAVESTREAMERROR = 11313;
// The next number, 11315, is likewise taken without a constant.
inline constexpr uint16_t NIMBRA_TRIGGERERROR = 11314;
inline constexpr uint16_t NIMBRA_SQLPARSE = 11949;
inline constexpr uint16_t NIMBRA_SQLEXEC = 11950;
inline constexpr uint16_t NIMBRA_OLDVERSION = 12035;
inline constexpr uint16_t NIMBRA_BADSIGNATURE = 12036;
inline constexpr uint16_t NIMBRA_SEARCHCOLREQD = 12292;
inline constexpr uint16_t NIMBRA_TABLEEXISTS = 13060;
inline constexpr uint16_t NIMBRA_COMPRESS = 15001;
inline constexpr uint16_t NIMBRA_UNCOMPRESS = 15002;
// The highest value at present; a larger code goes after it to keep the order.
inline constexpr uint16_t NIMBRA_CANNOTLOADLDDRV = 15878;

}  // namespace nimbra
