/*
 * Gives the URL components one fixed order and a record of optional strings that can be reached by
 * field name or by Component. An enumerator's value is the index into both the name table and
 * slots(), so the enum, component_name and slots() must list the components in the same order.
 */
#pragma once

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatterninit and the eight components.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace formats::urlpattern {

enum class Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };

constexpr std::array<Component, 8> kComponents = {
    Component::Protocol, Component::Username, Component::Password, Component::Hostname,
    Component::Port,     Component::Pathname, Component::Search,   Component::Hash};

constexpr std::string_view component_name(Component component) {
    constexpr std::array<std::string_view, 8> names = {"protocol", "username", "password", "hostname",
                                                       "port",     "pathname", "search",   "hash"};
    return names[static_cast<std::size_t>(component)];
}

struct URLPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;

    std::optional<std::string>& operator[](Component c) { return *slots()[static_cast<std::size_t>(c)]; }
    const std::optional<std::string>& operator[](Component c) const {
        // The const_cast lets both overloads share slots(). It only reads the table of addresses,
        // and the result is handed out as const.
        return *const_cast<URLPatternInit*>(this)->slots()[static_cast<std::size_t>(c)];
    }
    bool operator==(const URLPatternInit&) const = default;

  private:
    // Built anew on each call, so the pointers always refer to this object and copying stays
    // correct. base_url has no Component and is reached by name only.
    std::array<std::optional<std::string>*, 8> slots() {
        return {&protocol, &username, &password, &hostname, &port, &pathname, &search, &hash};
    }
};

}  // namespace formats::urlpattern
