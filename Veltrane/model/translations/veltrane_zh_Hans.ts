<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Veltrane</name>
    <message>
        <source>Veltrane couldn’t prepare its private temporary folder.</source>
        <translation>Veltrane 无法准备其私有临时文件夹。</translation>
    </message>
    <message>
        <source>Wallpaper unavailable</source>
        <translation>壁纸不可用</translation>
    </message>
    <message>
        <source>Selected Scene: %1</source>
        <translation>已选场景：%1</translation>
    </message>
    <message>
        <source>No scenes installed</source>
        <translation>未安装场景</translation>
    </message>
    <message>
        <source>Preview · Your desktop</source>
        <translation>预览 · 你的桌面</translation>
    </message>
    <message>
        <source>Preview · No desktop icons</source>
        <translation>预览 · 没有桌面图标</translation>
    </message>
    <message>
        <source>Example preview</source>
        <translation>示例预览</translation>
    </message>
    <message>
        <source>Set Up Your Desktop</source>
        <translation>设置你的桌面</translation>
    </message>
    <message>
        <source>Veltrane Settings</source>
        <translation>Veltrane 设置</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>设置…</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Quit Veltrane</source>
        <translation>退出 Veltrane</translation>
    </message>
    <message>
        <source>Browse Scenes…</source>
        <translation>浏览场景…</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>检查更新…</translation>
    </message>
    <message>
        <source>Pause Animation</source>
        <translation>暂停动画</translation>
    </message>
    <message>
        <source>Resume Animation</source>
        <translation>恢复动画</translation>
    </message>
    <message>
        <source>Open at Login</source>
        <translation>登录时打开</translation>
    </message>
    <message>
        <source>Retry Wallpaper</source>
        <translation>重试壁纸</translation>
    </message>
    <message>
        <source>Veltrane, app update available</source>
        <translation>Veltrane，有可用的应用更新</translation>
    </message>
    <message>
        <source>Veltrane, new scenes available</source>
        <translation>Veltrane，有新场景可用</translation>
    </message>
    <message>
        <source>Veltrane shapes your wallpaper around desktop icons.</source>
        <translation>Veltrane 让壁纸围绕桌面图标成形。</translation>
    </message>
    <message>
        <source>Veltrane reads where your desktop icons stand, never their names or contents. While it runs, your file manager shows the scene as its wallpaper (yours returns when it quits), and Nemo leaves the desktop to it.</source>
        <translation>Veltrane 只读取桌面图标所在的位置，从不读取它们的名称或内容。运行期间，文件管理器以场景为壁纸（Veltrane 退出后恢复你的壁纸），Nemo 也会把桌面留给它。</translation>
    </message>
    <message>
        <source>Click Continue to allow this. Without it, the scene can’t keep your icons clear.</source>
        <translation>点按“继续”以允许。否则场景无法避开你的图标。</translation>
    </message>
    <message>
        <source>Reading your desktop icons was refused. Click Continue to ask again.</source>
        <translation>读取桌面图标的请求被拒绝。点按“继续”再次请求。</translation>
    </message>
    <message>
        <source>Your desktop icons can’t be read yet. Click Continue to try again.</source>
        <translation>暂时无法读取桌面图标。点按“继续”重试。</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Beach wallpaper forming islands around sample desktop icons</source>
        <translation>海滩壁纸在示例桌面图标周围形成小岛</translation>
    </message>
    <message>
        <source>Veltrane %1 is available</source>
        <translation>Veltrane %1 现已推出</translation>
    </message>
    <message>
        <source>Menu</source>
        <translation>菜单</translation>
    </message>
    <message>
        <source>Veltrane Menu</source>
        <translation>Veltrane 菜单</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>稍后</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Beach</source>
        <translation>海滩</translation>
    </message>
    <message>
        <source>Forest</source>
        <translation>森林</translation>
    </message>
    <message>
        <source>Island size</source>
        <translation>岛屿大小</translation>
    </message>
    <message>
        <source>Palms</source>
        <translation>棕榈树</translation>
    </message>
    <message>
        <source>Variation</source>
        <translation>变化</translation>
    </message>
    <message>
        <source>Shallows</source>
        <translation>浅滩</translation>
    </message>
    <message>
        <source>Clear water</source>
        <translation>清澈海水</translation>
    </message>
    <message>
        <source>Yachts</source>
        <translation>游艇</translation>
    </message>
    <message>
        <source>Gulls</source>
        <translation>海鸥</translation>
    </message>
    <message>
        <source>Clearing size</source>
        <translation>林间空地大小</translation>
    </message>
    <message>
        <source>Tree height</source>
        <translation>树木高度</translation>
    </message>
    <message>
        <source>Undergrowth</source>
        <translation>林下植被</translation>
    </message>
    <message>
        <source>Animals</source>
        <translation>动物</translation>
    </message>
    <message>
        <source>Songbirds</source>
        <translation>鸣禽</translation>
    </message>
    <message>
        <source>Kingdom</source>
        <translation>王国</translation>
    </message>
    <message>
        <source>Zen Garden</source>
        <translation>禅意花园</translation>
    </message>
    <message>
        <source>A different version of this scene is available. Select it again to download it.</source>
        <translation>此场景有不同的版本可用。请再次选择它以下载。</translation>
    </message>
    <message>
        <source>This scene download changed. Select it again to try the latest version.</source>
        <translation>此场景的下载已更改。请再次选择它以尝试最新版本。</translation>
    </message>
    <message>
        <source>Couldn’t download this scene. Check your connection and try again.</source>
        <translation>无法下载此场景。请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>Some scenes couldn’t be downloaded. Select a scene to try again.</source>
        <translation>部分场景无法下载。请选择一个场景重试。</translation>
    </message>
    <message>
        <source>Scenes</source>
        <translation>场景</translation>
    </message>
    <message>
        <source>Checking for Bundles…</source>
        <translation>正在检查合集…</translation>
    </message>
    <message>
        <source>Couldn’t reach the bundle store.</source>
        <translation>无法连接合集商店。</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Downloading Bundle…</source>
        <translation>正在下载合集…</translation>
    </message>
    <message>
        <source>Allow Veltrane to open at login in your desktop’s startup-applications settings.</source>
        <translation>请在桌面的“启动应用程序”设置中允许 Veltrane 登录时打开。</translation>
    </message>
    <message>
        <source>Couldn’t change Open at Login. Try again.</source>
        <translation>无法更改“登录时打开”。请重试。</translation>
    </message>
    <message>
        <source>Open Startup Settings</source>
        <translation>打开启动设置</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>Scenes Unavailable</source>
        <translation>场景不可用</translation>
    </message>
    <message>
        <source>Reinstall Veltrane to restore its included scenes.</source>
        <translation>重新安装 Veltrane 以恢复其自带的场景。</translation>
    </message>
    <message>
        <source>Scene Download</source>
        <translation>场景下载</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>好</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>分享</translation>
    </message>
    <message>
        <source>Image…</source>
        <translation>图像…</translation>
    </message>
    <message>
        <source>Animation…</source>
        <translation>动画…</translation>
    </message>
    <message>
        <source>Free Bundle</source>
        <translation>免费合集</translation>
    </message>
    <message>
        <source>New scene</source>
        <translation>新场景</translation>
    </message>
    <message>
        <source>NEW</source>
        <translation>新</translation>
    </message>
    <message>
        <source>Downloading Scene…</source>
        <translation>正在下载场景…</translation>
    </message>
    <message>
        <source>Applying…</source>
        <translation>正在应用…</translation>
    </message>
    <message>
        <source>Scene ready after restart</source>
        <translation>重新启动后场景可用</translation>
    </message>
    <message>
        <source>Download scene</source>
        <translation>下载场景</translation>
    </message>
    <message>
        <source>Redownload Scene</source>
        <translation>重新下载场景</translation>
    </message>
    <message>
        <source>Scene preview with sample folders</source>
        <translation>带示例文件夹的场景预览</translation>
    </message>
    <message>
        <source>Loading Preview…</source>
        <translation>正在载入预览…</translation>
    </message>
    <message>
        <source>Couldn’t load this preview.</source>
        <translation>无法载入此预览。</translation>
    </message>
    <message>
        <source>Scene Options</source>
        <translation>场景选项</translation>
    </message>
    <message>
        <source>Shuffle Scene</source>
        <translation>随机场景</translation>
    </message>
    <message>
        <source>Move Example Icon</source>
        <translation>移动示例图标</translation>
    </message>
    <message>
        <source>Reset Theme Settings</source>
        <translation>重置主题设置</translation>
    </message>
    <message>
        <source>1 scene</source>
        <translation>1 个场景</translation>
    </message>
    <message>
        <source>%1 scenes</source>
        <translation>%1 个场景</translation>
    </message>
    <message>
        <source>Download Bundle</source>
        <translation>下载合集</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Couldn’t load this scene.</source>
        <translation>无法载入此场景。</translation>
    </message>
    <message>
        <source>Turn off automatic arrangement of your desktop icons.</source>
        <translation>请关闭桌面图标的自动排列。</translation>
    </message>
    <message>
        <source>%1 shapes the scene around your desktop icons. With no desktop icons, it changes nothing.</source>
        <translation>“%1”按桌面图标塑造场景。没有桌面图标时，它不起作用。</translation>
    </message>
    <message>
        <source>%1 stays on your desktop.</source>
        <translation>桌面上仍显示“%1”。</translation>
    </message>
    <message>
        <source>Couldn’t load %1. %2 stays on your desktop.</source>
        <translation>无法载入“%1”。桌面上仍显示“%2”。</translation>
    </message>
    <message>
        <source>Quit and reopen Veltrane to finish updating the scene.</source>
        <translation>退出并重新打开 Veltrane 以完成场景更新。</translation>
    </message>
    <message>
        <source>Use as Wallpaper</source>
        <translation>用作壁纸</translation>
    </message>
    <message>
        <source>Changes couldn’t be saved.</source>
        <translation>无法保存更改。</translation>
    </message>
    <message>
        <source>Customize Scene</source>
        <translation>自定场景</translation>
    </message>
    <message>
        <source>pt</source>
        <translation>点</translation>
    </message>
    <message>
        <source>Send Crash Reports</source>
        <translation>发送崩溃报告</translation>
    </message>
    <message>
        <source>Crash reporting is unavailable in this build.</source>
        <translation>此版本不支持崩溃报告。</translation>
    </message>
    <message>
        <source>Crash Data Privacy Policy</source>
        <translation>崩溃数据隐私政策</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>网站</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>隐私政策</translation>
    </message>
    <message>
        <source>Terms of Use</source>
        <translation>使用条款</translation>
    </message>
    <message>
        <source>Report an Issue</source>
        <translation>报告问题</translation>
    </message>
    <message>
        <source>Describe the issue:</source>
        <translation>请描述问题：</translation>
    </message>
    <message>
        <source>Veltrane issue</source>
        <translation>Veltrane 问题</translation>
    </message>
    <message>
        <source>Veltrane uses its crash-report service to help diagnose crashes. Reports contain the crash type, stack frames, the application and Linux versions, and basic hardware information.</source>
        <translation>Veltrane 使用其崩溃报告服务来帮助诊断崩溃。报告包含崩溃类型、堆栈帧、应用程序和 Linux 版本以及基本硬件信息。</translation>
    </message>
    <message>
        <source>Veltrane removes file-system paths, account details and request data from reports. Reports contain no desktop files, screenshots or activity logs. The crash-report service receives the connection information needed to deliver them.</source>
        <translation>Veltrane 会从报告中移除文件系统路径、账户详细信息和请求数据。报告不包含桌面文件、屏幕截图或活动日志。崩溃报告服务会收到传送报告所需的连接信息。</translation>
    </message>
    <message>
        <source>Crash reporting is on by default in builds that support it. Turn off Send Crash Reports in Settings to stop reporting and clear reports queued on this computer.</source>
        <translation>在支持崩溃报告的版本中，崩溃报告默认开启。在“设置”中关闭“发送崩溃报告”即可停止报告并清除此电脑上排队的报告。</translation>
    </message>
    <message>
        <source>Veltrane Privacy Policy</source>
        <translation>Veltrane 隐私政策</translation>
    </message>
    <message>
        <source>Back to Settings</source>
        <translation>返回设置</translation>
    </message>
    <message>
        <source>Share an Animation</source>
        <translation>分享动画</translation>
    </message>
    <message>
        <source>Share an Image</source>
        <translation>分享图像</translation>
    </message>
    <message>
        <source>Animation preview</source>
        <translation>动画预览</translation>
    </message>
    <message>
        <source>Image preview</source>
        <translation>图像预览</translation>
    </message>
    <message>
        <source>Preparing Animation…</source>
        <translation>正在准备动画…</translation>
    </message>
    <message>
        <source>Preparing Image…</source>
        <translation>正在准备图像…</translation>
    </message>
    <message>
        <source>Silent 12-second MP4</source>
        <translation>无声 12 秒 MP4</translation>
    </message>
    <message>
        <source>PNG image</source>
        <translation>PNG 图像</translation>
    </message>
    <message>
        <source>Layout</source>
        <translation>布局</translation>
    </message>
    <message>
        <source>Current Layout</source>
        <translation>当前布局</translation>
    </message>
    <message>
        <source>Sample Layout</source>
        <translation>示例布局</translation>
    </message>
    <message>
        <source>Uses a sample icon arrangement.</source>
        <translation>使用示例图标排列。</translation>
    </message>
    <message>
        <source>Keeps your icon positions. Uses sample icon artwork and shapes in place of file names.</source>
        <translation>保留你的图标位置。以示例图标图案和形状代替文件名。</translation>
    </message>
    <message>
        <source>Couldn’t create the preview.</source>
        <translation>无法创建预览。</translation>
    </message>
    <message>
        <source>Couldn’t complete the export action.</source>
        <translation>无法完成导出操作。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Create Preview</source>
        <translation>创建预览</translation>
    </message>
    <message>
        <source>Save…</source>
        <translation>存储…</translation>
    </message>
    <message>
        <source>Share…</source>
        <translation>分享…</translation>
    </message>
    <message>
        <source>Copy Image</source>
        <translation>拷贝图像</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Export preview ready.</source>
        <translation>导出预览已就绪。</translation>
    </message>
    <message>
        <source>Image saved.</source>
        <translation>图像已存储。</translation>
    </message>
    <message>
        <source>Animation saved.</source>
        <translation>动画已存储。</translation>
    </message>
    <message>
        <source>Image copied.</source>
        <translation>图像已拷贝。</translation>
    </message>
</context>
</TS>
