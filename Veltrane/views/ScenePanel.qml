import QtQuick

// The rounded panel behind a group of controls.
Rectangle {
    property ViewPalette palette
    radius: 12
    color: palette ? Qt.rgba(palette.quaternaryFill.r, palette.quaternaryFill.g, palette.quaternaryFill.b, 0.35 * 3) : "transparent"
    border.width: 1
    border.color: palette ? palette.separatorAt(palette.increasedContrast ? 1.0 : 0.6) : "gray"
}
