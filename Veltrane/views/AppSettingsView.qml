import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrane.Views

// The settings window's content: the General page (crash-report switch, links) and the crash-data
// privacy page. Every value and action comes from the AppSettingsModel.
Rectangle {
    id: root
    required property AppSettingsModel model
    function t(key) { return root.model.revision, root.model.text(key) }

    color: pal.windowBackground
    implicitWidth: 486
    implicitHeight: 242

    ViewPalette { id: pal }

    Shortcut {
        sequence: "Escape"
        enabled: root.model.page === SettingsPage.CrashPrivacy
        onActivated: root.model.backToSettings()
    }

    ColumnLayout {
        objectName: "generalPage"
        visible: root.model.page === SettingsPage.General
        anchors.fill: parent
        anchors.margins: 22
        spacing: 14

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            RowLayout {
                spacing: 16
                Layout.fillWidth: true
                PlainLabel {
                    text: root.t("Send Crash Reports")
                    font.weight: Font.Medium
                    color: pal.text
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
                Switch {
                    id: crashSwitch
                    objectName: "crashSwitch"
                    checked: root.model.sendCrashReports
                    enabled: root.model.crashReportingAvailable
                    Accessible.name: root.t("Send Crash Reports")
                    onToggled: {
                        root.model.setSendCrashReports(checked)
                        checked = Qt.binding(() => root.model.sendCrashReports)
                    }
                    // Drawn here rather than by the style, whose disabled switch looks neither on nor off:
                    // on is the knob at the right of an accent track, off the knob at the left of a grey
                    // one, and a disabled switch keeps both, only paler.
                    indicator: Rectangle {
                        implicitWidth: 40
                        implicitHeight: 22
                        x: crashSwitch.leftPadding
                        y: crashSwitch.topPadding + (crashSwitch.availableHeight - height) / 2
                        radius: height / 2
                        opacity: crashSwitch.enabled ? 1 : 0.55
                        color: crashSwitch.checked ? pal.accent : pal.switchTrack
                        // A stronger edge while the keyboard focus is here.
                        border.width: crashSwitch.visualFocus ? 2 : 1
                        border.color: crashSwitch.visualFocus ? Qt.darker(pal.accent, 1.6)
                                      : crashSwitch.checked ? Qt.darker(pal.accent, 1.15) : pal.separator
                        Rectangle {
                            width: parent.height - 4
                            height: width
                            radius: width / 2
                            y: 2
                            x: crashSwitch.checked ? parent.width - width - 2 : 2
                            color: "white"
                            border.width: 1
                            border.color: pal.separator
                            Behavior on x { enabled: crashSwitch.enabled; NumberAnimation { duration: 120 } }
                        }
                    }
                }
            }
            PlainLabel {
                visible: !root.model.crashReportingAvailable
                text: root.t("Crash reporting is unavailable in this build.")
                font.pixelSize: 11
                color: pal.secondaryText
                Layout.fillWidth: true
            }
            LinkButton {
                objectName: "privacyLink"
                text: root.t("Crash Data Privacy Policy")
                linkColor: pal.link
                onClicked: root.model.showPrivacy()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: pal.separator }
        Flow {
            Layout.fillWidth: true
            spacing: 14
            LinkButton { objectName: "websiteLink"; text: root.t("Website"); linkColor: pal.link; onClicked: root.model.openWebsite() }
            LinkButton { objectName: "privacyPolicyLink"; text: root.t("Privacy Policy"); linkColor: pal.link; onClicked: root.model.openPrivacyPolicy() }
            LinkButton { objectName: "termsLink"; text: root.t("Terms of Use"); linkColor: pal.link; onClicked: root.model.openTerms() }
            LinkButton { objectName: "reportIssue"; text: root.t("Report an Issue"); linkColor: pal.link; onClicked: root.model.reportIssue() }
        }
        Item { Layout.fillHeight: true }
    }

    ColumnLayout {
        objectName: "privacyPage"
        visible: root.model.page === SettingsPage.CrashPrivacy
        anchors.fill: parent
        anchors.margins: 22
        spacing: 0

        ScrollView {
            id: privacyScroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            // The style shows its bar only while scrolling: keep it shown whenever there is more to see, and
            // hide it at once when all fits (a bar left over from a taller page would fill the view's height).
            ScrollBar.vertical.objectName: "privacyScrollBar"
            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            ColumnLayout {
                width: privacyScroll.availableWidth
                spacing: 12
                PlainLabel {
                    text: root.t("Crash Data Privacy Policy")
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: pal.text
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Heading
                }
                PlainLabel {
                    text: root.t("Veltrane uses its crash-report service to help diagnose crashes. Reports contain the crash type, stack frames, the application and Linux versions, and basic hardware information.")
                    color: pal.text
                    Layout.fillWidth: true
                }
                PlainLabel {
                    text: root.t("Veltrane removes file-system paths, account details and request data from reports. Reports contain no desktop files, screenshots or activity logs. The crash-report service receives the connection information needed to deliver them.")
                    color: pal.text
                    Layout.fillWidth: true
                }
                PlainLabel {
                    text: root.t("Crash reporting is on by default in builds that support it. Turn off Send Crash Reports in Settings to stop reporting and clear reports queued on this computer.")
                    color: pal.text
                    Layout.fillWidth: true
                }
                LinkButton {
                    objectName: "servicePolicyLink"
                    text: root.t("Veltrane Privacy Policy")
                    linkColor: pal.link
                    onClicked: root.model.openPrivacyPolicy()
                }
                Item { Layout.preferredHeight: 12 }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: pal.separator }
        Button {
            objectName: "backToSettings"
            text: root.t("Back to Settings")
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 12
            onClicked: root.model.backToSettings()
        }
    }
}
