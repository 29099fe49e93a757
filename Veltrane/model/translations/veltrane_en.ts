<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>Veltrane</name>
    <message>
        <source>Veltrane couldn’t prepare its private temporary folder.</source>
        <translation>Veltrane couldn’t prepare its private temporary folder.</translation>
    </message>
</context>
</TS>
