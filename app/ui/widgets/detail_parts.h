#pragma once

#include "app/api/errors.h"
#include "app/api/tenant_api.h"
#include "app/state/health.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_ui/src/theme.h"

#include <QList>
#include <QString>

#include <functional>

#include <google/protobuf/map.h>
#include <google/protobuf/timestamp.pb.h>

#include <optional>

class BackKeys;
class ErrorNote;
class Navigation;
class QWidget;

// Pieces shared by the relay, gateway and audit detail panes.

// A vertically scrolling column with 14 px around the children, on the page's background.
QWidget *detailColumn(const QList<QWidget *> &children);

// "{time}  by {user}", either part left out when absent; empty when both are.
QString updatedText(bool hasUpdatedAt, const google::protobuf::Timestamp &updatedAt,
                    const std::string &updatedBy);

// One fact row per setting, keys in ascending order, or "No settings".
QList<QWidget *> settingsRows(const google::protobuf::Map<std::string, std::string> &settings);

// A table cell showing a health verdict on one line: its dot, its label and, with showDetail,
// "  ·  {detail}" in the secondary colour when the detail says more than the label.
WendrelCell healthCell(const Health &health, bool showDetail);

// Shows the note with the error, or hides it when there is none.
void showError(ErrorNote *note, const std::optional<ApiError> &error);

// A fact that leads to another record: the value as selectable text under `valueKey` ("-" when
// empty) and, when `open` is given, a compact "Open …" button (`buttonKey`) beside it.
QWidget *linkedFactRow(const QString &label, const QString &value, const QString &valueKey,
                       const QString &buttonLabel, const QString &buttonKey,
                       std::function<void()> open);

// A place in a navigation bar for the way back to the tenant the user came from: holds a
// BackToTenant while the navigation remembers such a tenant, and nothing otherwise.
QWidget *backToTenantSlot();
void updateBackToTenant(QWidget *slot, Navigation &navigation);
// The Back keys of a screen that a tenant's Edge tab can open: while the navigation remembers
// that tenant they lead back to its Edge tab, as the BackToTenant button does; otherwise they
// are off. Owned by `screen`.
BackKeys *backToTenantKeys(QWidget *screen, Navigation &navigation);
