// CPortStatusList: the Port Diagnostics dialog's list of the steps that a port's thread
// runs, one line per step of the sequence chosen by the dialog's tab, coloured by the step's
// last result, with a small arrow at the step being run as the port thread reports it.
#pragma once

#include <QListWidget>

#include <cstdint>

class gportTransactionStep;
class jserialPort;

class CPortStatusList : public QListWidget {
public:
    static constexpr int textIndent = 16;
    static constexpr int markerLeft = 3;
    static constexpr int markerWidth = 8;
    static constexpr int markerHeight = 7;
    static constexpr int minimumItemHeight = 9;
    static constexpr int32_t noItem = -1;
    static constexpr int resultRole = Qt::UserRole;

    explicit CPortStatusList(QWidget* parent = nullptr);

    // Lists the steps of the port's sequence (0 polling, 1 first initialisation, 2
    // re-initialisation), when force is set or the sequence is not the one shown; the port
    // then reports its steps to this list.
    void refill(jserialPort* port, int32_t sequence, bool force);
    void markCurrent(int32_t item, int32_t sequence);
    void setResult(int32_t item, int32_t sequence, int32_t result);

    int32_t sequenceShown() const { return m_sequence; }
    int32_t markedItem() const { return m_marked; }
    int itemHeight() const { return m_itemHeight; }
    int markerOffset() const { return m_markerOffset; }
    // The text colour of a step's last result in a line that is not selected.
    static QColor resultColour(int32_t result, const QPalette& palette);

private:
    void addChain(gportTransactionStep* first, int& widest);
    void redrawItem(int32_t item);

    int32_t m_sequence = -1;
    int32_t m_marked = noItem;
    int m_itemHeight = minimumItemHeight;
    int m_markerOffset = 1;
};
