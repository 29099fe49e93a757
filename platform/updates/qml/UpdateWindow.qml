import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The updater's own window. Everything it shows comes from `updateDriver`, the driver that made the window;
// release notes and error sentences come from outside and are shown as plain text.
ApplicationWindow {
    id: window
    required property QtObject updateDriver
    visible: window.updateDriver.stage !== ""
    title: window.updateDriver.windowTitle
    width: 420
    height: Math.max(160, content.implicitHeight + 32)
    flags: Qt.Dialog

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Label {
            text: window.updateDriver.title
            font.bold: true
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        Label {
            visible: text !== ""
            text: window.updateDriver.message
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        ScrollView {
            visible: window.updateDriver.notes !== ""
            Layout.fillWidth: true
            Layout.preferredHeight: 120
            TextArea {
                readOnly: true
                text: window.updateDriver.notes
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
            }
        }
        ProgressBar {
            visible: window.updateDriver.stage === "downloading" || window.updateDriver.stage === "installing"
            indeterminate: window.updateDriver.progress < 0
            value: Math.max(0, window.updateDriver.progress)
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            visible: window.updateDriver.stage !== "downloading" && window.updateDriver.stage !== "installing"
            Button {
                visible: window.updateDriver.stage === "found"
                text: window.updateDriver.laterText
                onClicked: window.updateDriver.later()
            }
            Button {
                text: window.updateDriver.installText
                highlighted: true
                onClicked: window.updateDriver.stage === "found" ? window.updateDriver.install() : window.updateDriver.later()
            }
        }
    }

    onClosing: window.updateDriver.later()
}
