import QtQuick

// The colours of the browser and settings windows, taken from the Qt palette of the window: one place
// that says which palette role stands for which colour.
QtObject {
    property bool increasedContrast: false
    readonly property SystemPalette system: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property color windowBackground: system.window
    readonly property color underPageBackground: Qt.darker(system.window, 1.06)
    readonly property color text: system.windowText
    readonly property color secondaryText: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.62)
    readonly property color accent: system.highlight
    readonly property color link: system.highlight
    readonly property color separator: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.22)
    readonly property color quaternaryFill: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.12)
    // The track of a switch that is off: grey, darker than the window, so a white knob stands out on it.
    readonly property color switchTrack: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.3)

    readonly property color panelFill: Qt.rgba(quaternaryFill.r, quaternaryFill.g, quaternaryFill.b, quaternaryFill.a * 0.35)
    readonly property color panelStroke: separatorAt(increasedContrast ? 1.0 : 0.6)

    function separatorAt(opacity) {
        return Qt.rgba(separator.r, separator.g, separator.b, separator.a * opacity)
    }
    function accentAt(opacity) {
        return Qt.rgba(accent.r, accent.g, accent.b, opacity)
    }
}
