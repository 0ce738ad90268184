// Socket addresses on either platform: the literals a host box may hold, the resolver's
// lookups and the text of an address. The socket calls themselves are the platform's file.
#include "net/socket/SocketSystem.h"

#include "net/Errors.h"

namespace mail::sock {

// An Address with length 0 is an empty one. Its AF_UNSPEC makes setPort() do nothing and
// addressText() return an empty string.
int family(const Address& address)
{
    return address.length == 0 ? AF_UNSPEC : asSockaddr(address)->sa_family;
}

// The port comes in host order and is stored in network order: 110 becomes the bytes 0, 110.
void setPort(Address& address, std::uint16_t port)
{
    if (family(address) == AF_INET)
        reinterpret_cast<sockaddr_in*>(address.bytes)->sin_port = htons(port);
    else if (family(address) == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address.bytes)->sin6_port = htons(port);
}

std::string addressText(const Address& address)
{
    ensureStarted();
    // INET6_ADDRSTRLEN has room for the text of either family.
    char text[INET6_ADDRSTRLEN] = {};
    if (family(address) == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address.bytes);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (family(address) == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.bytes);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        std::string host = text;
        if (in6->sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            host += "%";
            // A scope whose interface has no name any more is shown by number, such as "%2".
            host += ::if_indextoname(in6->sin6_scope_id, name) != nullptr ? std::string(name)
                                                                          : std::to_string(in6->sin6_scope_id);
        }
        return "[" + host + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return {};
}

// The zeroed structure leaves the port at 0, which lets bind() pick a free one.
Address anyLocalAddress(int af)
{
    if (af == AF_INET6) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        return addressOf(any);
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    return addressOf(any);
}

// Accepts exactly four decimal parts and writes `address` only on success. A leading zero does not
// mean octal: "010" is ten.
bool parseDottedQuad(const std::string& host, std::uint32_t& address)
{
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned part = 0;
        // Reading stops after a fourth digit, which is enough to refuse "1000" below and keeps
        // `part` from overflowing on long input.
        while (i < host.size() && host[i] >= '0' && host[i] <= '9' && digits < 4) {
            part = part * 10 + static_cast<unsigned>(host[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || part > 255)
            return false;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= host.size() || host[i] != '.')
                return false;
            ++i;
        }
    }
    // Refuses anything after the fourth part, such as "1.2.3.4." or "1.2.3.4.5".
    if (i != host.size())
        return false;
    address = htonl(value);
    return true;
}

// The two forms that need no lookup are tried first; only other names can block in the resolver.
// On failure `address` is left as it was.
int resolveIPv4(const std::string& host, std::uint32_t& address)
{
    if (isLocalhost(host)) {
        address = htonl(INADDR_LOOPBACK);
        return 0;
    }
    if (parseDottedQuad(host, address))
        return 0;

    ensureStarted();
    addrinfo hints{};
    // Asking for IPv4 alone is what allows the cast of the first result to sockaddr_in below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An embedded NUL would silently shorten the name: such a name is simply not found.
    if (host.empty() || host.find('\0') != std::string::npos
        || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return wsa::kHostNotFound;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return 0;
}

bool parseIPv6Literal(const std::string& host, Address& address, std::string* numeric)
{
    ensureStarted();
    std::string text = host;
    // RFC 3986 writes an IPv6 address in brackets where a port may follow.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // A colon tells an IPv6 address from a name or a dotted quad. A NUL is refused because c_str()
    // would end the text there.
    if (text.find(':') == std::string::npos || text.find('\0') != std::string::npos)
        return false;
    sockaddr_in6 raw{};
    raw.sin6_family = AF_INET6;
    // RFC 4007: a link-local address needs the interface it is on.
    const std::size_t percent = text.find('%');
    if (percent != std::string::npos) {
        const std::string zone = text.substr(percent + 1);
        // inet_pton() takes the address alone, so the zone is cut off here and carried in
        // sin6_scope_id.
        text.resize(percent);
        if (zone.empty())
            return false;
        // Nine digits always fit the 32-bit scope id. A longer number becomes 0 and is refused
        // below, without std::stoul() ever throwing.
        if (zone.find_first_not_of("0123456789") == std::string::npos)
            raw.sin6_scope_id = zone.size() <= 9 ? static_cast<decltype(raw.sin6_scope_id)>(std::stoul(zone)) : 0;
        else
            raw.sin6_scope_id = ::if_nametoindex(zone.c_str());
        // 0 stands for no interface: an unknown name, a number too long, or "%0" as typed.
        if (raw.sin6_scope_id == 0)
            return false;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &raw.sin6_addr) != 1)
        return false;
    // The outputs are written only once the whole text has passed. "[fe80::1%2]" gives scope 2 and
    // the numeric text "fe80::1".
    address = addressOf(raw);
    if (numeric)
        *numeric = text;
    return true;
}

// Tries the forms in turn without asking the resolver, so it suits callers that must not wait for
// a lookup. The zeroed structures leave the port at 0.
bool parseLiteral(const std::string& host, Address& address)
{
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    if (isLocalhost(host)) {
        raw.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address = addressOf(raw);
        return true;
    }
    // Through a plain integer: Winsock's s_addr is a u_long, not a std::uint32_t.
    std::uint32_t quad = 0;
    if (parseDottedQuad(host, quad)) {
        raw.sin_addr.s_addr = quad;
        address = addressOf(raw);
        return true;
    }
    return parseIPv6Literal(host, address);
}

int lookup(const std::string& host, std::vector<Address>& found)
{
    ensureStarted();
    // Cleared first, so that a failed lookup leaves no earlier addresses behind.
    found.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // An embedded NUL would silently shorten the name: such a name is simply not found.
    if (host.empty() || host.find('\0') != std::string::npos || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0
        || list == nullptr) {
        return wsa::kHostNotFound;
    }
    // Keeps the resolver's order, which decides what is tried first. The length is checked before
    // each cast, and entries of other families are skipped.
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
            found.push_back(addressOf(*reinterpret_cast<const sockaddr_in*>(a->ai_addr)));
        else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6))
            found.push_back(addressOf(*reinterpret_cast<const sockaddr_in6*>(a->ai_addr)));
    }
    ::freeaddrinfo(list);
    // A list holding neither family counts as a name not found, so 0 means at least one address.
    return found.empty() ? wsa::kHostNotFound : 0;
}

}  // namespace mail::sock
