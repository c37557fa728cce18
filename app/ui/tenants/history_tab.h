#pragma once

#include "app/api/tenant_api.h"
#include "app/ui/record_list.h"
#include "app/ui/tenants/tenant_detail.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>

class HistoryStore;
class WendrelButton;
class WendrelLabel;
class WendrelSelectableText;
class Workspace;

// JSON text indented for reading; the text as received when it is not a JSON object or array.
QString prettyJson(const QString &json);

// The members whose values differ between two JSON objects, as dotted paths in key order
// ("settings.bitrate"); members only on one side count too. Empty when either side is not an
// object, since then there is nothing to compare member by member.
QStringList changedKeys(const QString &beforeJson, const QString &afterJson);

// One audit entry's before and after, beside the history table: the texts exactly as received,
// or indented with the "Formatted" toggle on. Copy takes the text as received either way.
class AuditDetail final : public QWidget
{
    Q_OBJECT
public:
    // `onFormatted` hears the user turn the toggle.
    explicit AuditDetail(const cv1::AuditEntry &entry, bool formatted = false,
                         std::function<void(bool)> onFormatted = {}, QWidget *parent = nullptr);
    const cv1::AuditEntry &entry() const { return _entry; }
    bool formatted() const;
    void setFormatted(bool formatted);

private:
    void _show(bool formatted);

    cv1::AuditEntry _entry;
    std::function<void(bool)> _onFormatted;
    WendrelButton *_formatted;
    WendrelSelectableText *_before = nullptr;
    WendrelSelectableText *_after = nullptr;
};

// A tenant's audit history, newest first, with the chosen entry's before and after. The tab
// opens the workspace's history store for its tenant when it is shown and closes it when it is
// left (hidden by the app, not by the window system) or goes, so change events reload the
// history only while someone looks at it.
class HistoryTab final : public TenantTabView
{
    Q_OBJECT
public:
    using Table = RecordList<cv1::AuditEntry>::Table;

    HistoryTab(Workspace &workspace, const cv1::Tenant &tenant, QWidget *parent = nullptr);
    ~HistoryTab() override;

    // The history follows the tenant's id, which never changes: nothing to redraw.
    void setTenant(const cv1::Tenant &) override {}

    // The open history store; null while the tab is hidden.
    HistoryStore *store() const;
    const QSet<QString> &selection() const { return _list.selection(); }
    Table *table() const { return _list.table(); }
    // Beside "Load more": "sorted among {n} loaded" while the sort is not newest first.
    WendrelLabel *sortedAmong() const { return _sortedAmong; }
    // The detail side: an AuditDetail or the "Select an entry" message.
    QWidget *detail() const { return _list.detail(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _open();
    void _close();
    void _render();
    void _renderDetail();
    void _renderSortedAmong();

    QPointer<Workspace> _ws;
    QString _tenantId;
    QPointer<HistoryStore> _store; // open while the tab is shown
    WendrelLabel *_sortedAmong;
    RecordList<cv1::AuditEntry> _list;
    bool _formatted = false; // the detail's "Formatted" toggle, kept while the tab lives
};
