import QtQuick

// The rounded panel behind a group of controls; its colours come from the window's ViewPalette.
Rectangle {
    property color stroke: "gray"
    radius: 12
    border.width: 1
    border.color: stroke
}
