// Item models of the main window: the session list over the registry's ids,
// and the events grid over the events of the session shown. Both read the
// registry on demand and hold no copies of its texts, so that a registry of
// 200,000 sessions or a session of 100,000 events costs no more than the
// rows on screen.
//
// Each model keeps the row count it last announced: when the registry grows
// (a followed file), the new rows appear only when the window says so
// (SessionsAppended, EventsAppended), as rows inserted at the end.
#pragma once

#include "session_log/SessionView.h"
#include "session_log/Sessions.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>

#include <locale>

// The session ids of a registry, in the registry's order (the order in which
// the sessions first appeared in the file).
class TSessionListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TSessionListModel(QObject* parent = nullptr);

    // Shows the ids of sessions (null: no entries). The model only reads the
    // registry, which must outlive the model or be replaced before it goes.
    void SetSessions(const TSessions* sessions);
    const TSessions* Sessions() const { return FSessions; }
    // Adds the sessions the registry gained since the last call as rows at
    // the end; the rows already shown stay as they are.
    void SessionsAppended();

    // The entry's text, the session id.
    QString EntryText(int row) const;

    // The list view asks for the index of every row each time it lays the
    // list out again (after every append): answered without the checks'
    // virtual calls.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const TSessions* FSessions = nullptr;
    int FCount = 0;
};

// The events of one session, one row per event in file order. Columns are
// the five content columns Date/Time, Event, Path Info, Cookie Fields and
// Content Fields, then the request's Remote Address; the row numbers are the
// vertical header. With no events
// the model has one empty row, like the grid of an empty detail view.
//
// A text that can no longer be read from the file (it changed on disk since
// the load) shows the error's message in its cell.
class TEventTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = kWideGridColumnCount - 1;
    // The columns the designed grid shows; the address comes after them.
    static constexpr int kDesignedColumnCount = kGridColumnCount - 1;
    static constexpr int kAddressColumn = gcRemoteAddr - 1;

    explicit TEventTableModel(QObject* parent = nullptr);

    // Shows events (null: the empty row), their date-times in loc. The list
    // must outlive the model or be replaced before it goes.
    void SetEvents(const TEventList* events, const std::locale& loc = std::locale());
    const TEventList* Events() const { return FEvents; }
    bool HasEvents() const { return FCount > 0; }
    // Adds the events the list gained since the last call as rows at the
    // end; rows, selection and current cell already there stay.
    void EventsAppended();

    // What a model column shows.
    static TGridColumn ContentOf(int column) { return static_cast<TGridColumn>(column + 1); }
    // The text of a cell as the grid shows it (empty outside the events).
    QString CellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    int ListCount() const;

    const TEventList* FEvents = nullptr;
    int FCount = 0; // events shown
    std::locale FLocale;
};
