/*
 * Wraps a set of roles and derives access from it. A default-constructed object holds no roles, so
 * canRead() is false until a user's roles are supplied.
 */
#pragma once

#include "wendrel/console/v1/console.pb.h"

#include <QString>

#include <set>

// What the signed-in user's roles allow in this program.
class Permissions
{
public:
    Permissions() = default;
    explicit Permissions(std::set<wendrel::console::v1::Role> roles) : _roles(std::move(roles)) {}
    static Permissions of(const wendrel::console::v1::User &user);

    bool canRead() const;
    const std::set<wendrel::console::v1::Role> &roles() const { return _roles; }

private:
    std::set<wendrel::console::v1::Role> _roles;
};

QString roleLabel(int role);
