/*
 * Maps Linux errno values onto BSD numbers. The shared low range passes through unchanged, and the
 * numbers beyond it go through an explicit table of cases. Anything without a case comes back
 * negated, and zero or negative input comes back as given.
 */
#include "ZBStreamError.h"

#include <cerrno>

qint64 ZBStreamError::bsdErrorNumber(int linuxErrno)
{
    // Numbers 1 to 34 agree between Linux and BSD except EAGAIN and EDEADLK.
    if (linuxErrno >= 1 && linuxErrno <= 34 && linuxErrno != EAGAIN)
        return linuxErrno;
    // Past 34 the two numberings diverge, so each case names the Linux constant and returns its
    // BSD number.
    switch (linuxErrno) {
    // EAGAIN is 11 on Linux, inside the shared range, so the guard above sends it here to become
    // 35. EDEADLK is 35 on Linux, so it takes BSD's 11 in turn.
    case EAGAIN:
        return 35;
    case EDEADLK:
        return 11;
    case EINPROGRESS:
        return 36;
    case EALREADY:
        return 37;
    case ENOTSOCK:
        return 38;
    case EDESTADDRREQ:
        return 39;
    case EMSGSIZE:
        return 40;
    case EPROTOTYPE:
        return 41;
    case ENOPROTOOPT:
        return 42;
    case EPROTONOSUPPORT:
        return 43;
    case ESOCKTNOSUPPORT:
        return 44;
    case EPFNOSUPPORT:
        return 46;
    case EAFNOSUPPORT:
        return 47;
    case EADDRINUSE:
        return 48;
    case EADDRNOTAVAIL:
        return 49;
    case ENETDOWN:
        return 50;
    case ENETUNREACH:
        return 51;
    case ENETRESET:
        return 52;
    case ECONNABORTED:
        return 53;
    case ECONNRESET:
        return 54;
    case ENOBUFS:
        return 55;
    case EISCONN:
        return 56;
    case ENOTCONN:
        return 57;
    case ESHUTDOWN:
        return 58;
    case ETOOMANYREFS:
        return 59;
    case ETIMEDOUT:
        return 60;
    case ECONNREFUSED:
        return 61;
    case ELOOP:
        return 62;
    case ENAMETOOLONG:
        return 63;
    case EHOSTDOWN:
        return 64;
    case EHOSTUNREACH:
        return 65;
    case ENOTEMPTY:
        return 66;
    case EUSERS:
        return 68;
    case EDQUOT:
        return 69;
    case ESTALE:
        return 70;
    case EREMOTE:
        return 71;
    case ENOLCK:
        return 77;
    case ENOSYS:
        return 78;
    case EOVERFLOW:
        return 84;
    case ECANCELED:
        return 89;
    case EIDRM:
        return 90;
    case ENOMSG:
        return 91;
    case EILSEQ:
        return 92;
    case EBADMSG:
        return 94;
    case EMULTIHOP:
        return 95;
    case ENODATA:
        return 96;
    case ENOLINK:
        return 97;
    case ENOSR:
        return 98;
    case ENOSTR:
        return 99;
    case EPROTO:
        return 100;
    case ETIME:
        return 101;
    case EOPNOTSUPP:
        return 102; // also ENOTSUP on Linux
    case ENOTRECOVERABLE:
        return 104;
    case EOWNERDEAD:
        return 105;
    default:
        // A positive number without a case, such as Linux ENOMEDIUM 123, becomes -123. The
        // negative value can never be read as a BSD error.
        return linuxErrno > 0 ? -qint64(linuxErrno) : qint64(linuxErrno);
    }
}
