import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The updater's own window. Everything it shows comes from `updateDriver`; release notes and error
// sentences come from outside and are shown as plain text.
ApplicationWindow {
    id: window
    visible: updateDriver.stage !== ""
    title: updateDriver.windowTitle
    width: 420
    height: Math.max(160, content.implicitHeight + 32)
    flags: Qt.Dialog

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Label {
            text: updateDriver.title
            font.bold: true
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        Label {
            visible: text !== ""
            text: updateDriver.message
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        ScrollView {
            visible: updateDriver.notes !== ""
            Layout.fillWidth: true
            Layout.preferredHeight: 120
            TextArea {
                readOnly: true
                text: updateDriver.notes
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
            }
        }
        ProgressBar {
            visible: updateDriver.stage === "downloading" || updateDriver.stage === "installing"
            indeterminate: updateDriver.progress < 0
            value: Math.max(0, updateDriver.progress)
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            visible: updateDriver.stage !== "downloading" && updateDriver.stage !== "installing"
            Button {
                visible: updateDriver.stage === "found"
                text: updateDriver.laterText
                onClicked: updateDriver.later()
            }
            Button {
                text: updateDriver.installText
                highlighted: true
                onClicked: updateDriver.stage === "found" ? updateDriver.install() : updateDriver.later()
            }
        }
    }

    onClosing: updateDriver.later()
}
