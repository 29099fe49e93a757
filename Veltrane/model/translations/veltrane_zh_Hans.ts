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
        <source>Beach</source>
        <translation>海滩</translation>
    </message>
    <message>
        <source>Forest</source>
        <translation>森林</translation>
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
        <source>Try Again</source>
        <translation>重试</translation>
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
</context>
</TS>
