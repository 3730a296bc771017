/*
 * Wraps a sockaddr_storage so that IPv4 and IPv6 addresses can be handled through one type. The
 * other members choose their branch by Family(), which reads the storage only while Length is
 * above zero, so an unset address falls through to a harmless answer: port 0, empty text, no
 * match. The storage itself holds what the socket calls exchange, in network byte order.
 */
#include "ftp/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

SocketAddress::SocketAddress(const sockaddr* address, socklen_t length)
{
    // A length of zero or beyond the storage leaves the object invalid instead of copying past its
    // end.
    if (length > 0 && length <= Capacity) {
        std::memcpy(&Storage, address, length);
        Length = length;
    }
}

int SocketAddress::Family() const
{
    return IsValid() ? Storage.ss_family : AF_UNSPEC;
}

bool SocketAddress::IsIpv6() const
{
    return Family() == AF_INET6;
}

quint16 SocketAddress::Port() const
{
    // The port is stored high byte first: port 21 lies in memory as 0x00 0x15, which a
    // little-endian machine would read as 5376 without ntohs.
    if (Family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&Storage)->sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_port);
    return 0;
}

void SocketAddress::SetPort(quint16 port)
{
    if (Family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&Storage)->sin_port = htons(port);
    else if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&Storage)->sin6_port = htons(port);
}

QString SocketAddress::HostText() const
{
    // INET6_ADDRSTRLEN has room for either family and its terminator; the zero fill makes an
    // invalid address come out as an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&Storage)->sin_addr, text, sizeof text);
    else if (Family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

// Ports are left out on purpose of the comparison: two connections from one host have different
// ones.
bool SocketAddress::SameHost(const SocketAddress& other) const
{
    if (Family() != other.Family())
        return false;
    if (Family() == AF_INET)
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&Storage)->sin_addr,
                   &reinterpret_cast<const sockaddr_in*>(&other.Storage)->sin_addr, sizeof(in_addr))
            == 0;
    if (Family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_addr,
                   &reinterpret_cast<const sockaddr_in6*>(&other.Storage)->sin6_addr, sizeof(in6_addr))
            == 0;
    // Two invalid addresses have equal families and still do not match.
    return false;
}
