// The widgets of the file window that the transfer controller drives.
#pragma once

class Gauge;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;
class SpeedButton;

struct FileTransferView {
    QWidget* window = nullptr; // brought up by a receipt
    // Sending panel.
    QLineEdit* EAddr = nullptr;
    SpeedButton* Search = nullptr;
    QLabel* LSize = nullptr;
    QPushButton* BSend = nullptr;
    QPushButton* BStop = nullptr;
    QLabel* LStatus = nullptr;
    Gauge* PR1 = nullptr; // the file being sent
    // The batch: how far all its files have come, the rate and the time left, the queue.
    QLabel* LTotal = nullptr;
    Gauge* PRTotal = nullptr;
    QLabel* LSpeed = nullptr;
    QTreeWidget* Queue = nullptr;
    // Receiving panel.
    QLabel* LName = nullptr;
    QLabel* LSize2 = nullptr;
    QLabel* LStatus2 = nullptr;
    Gauge* PR2 = nullptr;
    QTreeWidget* Received = nullptr; // kept until saved
    QPushButton* BSave = nullptr;    // the chosen one
    QPushButton* BSaveAll = nullptr; // all of them, into a folder
    QPushButton* SeeLog = nullptr;
};
