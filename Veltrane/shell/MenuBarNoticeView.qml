// The notice popover's content: the new version, up to five lines of release notes, and the menu, "Later"
// and "Update" buttons. Each button emits one signal; the popover's owner decides what follows.
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Veltrane.Shell

Rectangle {
    id: root
    objectName: "MenuBarNoticeView"
    required property string version
    required property string notes
    required property int language
    signal dismiss()
    signal accept()
    signal showMenu()
    function tr(key) { return ShellIcons.text(key, language) }

    width: 312
    height: content.implicitHeight + 28
    color: palette.window
    border.color: palette.mid

    ColumnLayout {
        id: content
        x: 14
        y: 14
        width: 284
        spacing: 12

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            RowLayout {
                spacing: 6
                ShellImage {
                    image: ShellIcons.icon("update", 32)
                    keepAspect: true
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    Accessible.ignored: true
                }
                Text {
                    objectName: "headline"
                    text: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Veltrane %1 is available")).arg(root.version)
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: palette.windowText
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Heading
                }
            }
            Text {
                objectName: "notes"
                visible: root.notes.length > 0
                text: root.notes
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: palette.windowText
                opacity: 0.7
                wrapMode: Text.Wrap
                maximumLineCount: 5
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Button {
                objectName: "menu"
                text: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Menu"))
                ToolTip.text: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Veltrane Menu"))
                ToolTip.visible: hovered
                Accessible.name: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Veltrane Menu"))
                onClicked: root.showMenu()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "later"
                text: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Later"))
                onClicked: root.dismiss()
            }
            Button {
                objectName: "update"
                // Filled with the accent colour: the one prominent button.
                palette.button: root.palette.highlight
                palette.buttonText: root.palette.highlightedText
                text: root.tr(QT_TRANSLATE_NOOP("Veltrane", "Update"))
                highlighted: true
                onClicked: root.accept()
            }
        }
    }
}
