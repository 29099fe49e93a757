// The desktop set-up window's content: what Veltrane does with the desktop icons, the permission state,
// "Continue", and beside it a still of the beach scene with five sample icons drawn over it.
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Veltrane.Shell

Rectangle {
    id: root
    objectName: "DesktopSetupView"
    required property QtObject model
    readonly property int language: model.language
    function tr(key) { return model.text(key, language) }

    color: palette.window
    implicitWidth: 768
    implicitHeight: 430

    Item {
        id: column
        objectName: "textColumn"
        width: 324
        height: parent.height

        ColumnLayout {
            x: 32
            width: 260
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0

            ShellImage {
                image: ShellIcons.icon("app", 144)
                keepAspect: true
                Layout.preferredWidth: 72
                Layout.preferredHeight: 72
                Layout.bottomMargin: 18
                Accessible.ignored: true
            }
            Text {
                objectName: "headline"
                text: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Veltrane shapes your wallpaper around desktop icons."))
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: palette.windowText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
            }
            ColumnLayout {
                spacing: 12
                Layout.topMargin: 14
                Layout.fillWidth: true
                Text {
                    objectName: "privacy"
                    text: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Veltrane reads where your desktop icons stand, never their names or contents. While it runs, your file manager shows the scene as its wallpaper (yours returns when it quits), and Nemo leaves the desktop to it."))
                    font.pixelSize: 13
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 18
                    color: Qt.darker(palette.windowText, 0.6)
                    opacity: 0.75
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "status"
                    text: root.model.statusLine
                    font.pixelSize: 13
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 18
                    color: palette.windowText
                    opacity: 0.75
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                spacing: 12
                Layout.topMargin: 23
                Button {
                    id: continueButton
                    objectName: "continue"
                    // Filled with the accent colour: the one prominent button.
                    palette.button: root.palette.highlight
                    palette.buttonText: root.palette.highlightedText
                    text: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Continue"))
                    highlighted: true
                    enabled: !root.model.checking
                    font.pixelSize: 15
                    padding: 10
                    onClicked: root.model.requestContinue()
                }
                BusyIndicator {
                    objectName: "progress"
                    visible: root.model.checking
                    running: visible
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    padding: 0
                }
            }
        }
    }

    Item {
        id: pane
        objectName: "previewPane"
        x: column.width
        width: parent.width - column.width
        height: parent.height
        clip: true
        Accessible.role: Accessible.Graphic
        Accessible.name: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Beach wallpaper forming islands around sample desktop icons"))

        ShellImage {
            objectName: "still"
            anchors.fill: parent
            visible: root.model.hasPreview
            image: root.model.preview
        }
        Rectangle {
            objectName: "flatColour"
            anchors.fill: parent
            visible: !root.model.hasPreview
            color: Qt.rgba(0.03, 0.56, 0.66, 1)
        }
        Repeater {
            model: root.model.sampleIcons
            ShellImage {
                required property var modelData
                objectName: "sampleIcon"
                image: ShellIcons.icon(modelData.folder ? "folder" : "text", 72)
                keepAspect: true
                width: 36
                height: 36
                x: pane.width * modelData.x - width / 2
                y: pane.height * modelData.y - height / 2
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: continueButton.enabled
        onActivated: root.model.requestContinue()
    }
}
