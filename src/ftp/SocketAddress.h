/*
 * Holds an address together with its used length, which alone decides validity. Socket calls may
 * fill it in place through Raw().
 */
#pragma once

#include <QString>

#include <sys/socket.h>

// An IPv4 or IPv6 socket address.
class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(const sockaddr* address, socklen_t length);

    bool IsValid() const { return Length > 0; }
    bool IsIpv6() const;
    int Family() const;
    quint16 Port() const;
    void SetPort(quint16 port);
    // The address as text, without the port: "127.0.0.1", "::1".
    QString HostText() const;
    bool SameHost(const SocketAddress& other) const;

    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&Storage); }
    sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&Storage); }
    socklen_t RawLength() const { return Length; }
    // Must follow a system call that wrote through Raw(): until the length is set, Family()
    // answers AF_UNSPEC whatever the storage holds.
    void SetRawLength(socklen_t length) { Length = length; }
    static constexpr socklen_t Capacity = sizeof(sockaddr_storage);

private:
    sockaddr_storage Storage {};
    socklen_t Length = 0;
};
