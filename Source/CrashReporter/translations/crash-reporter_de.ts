<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>CrashReporterController</name>
    <message>
        <source>%1 has unexpectedly quit.</source>
        <translation>%1 wurde unerwartet beendet.</translation>
    </message>
    <message>
        <source>Crash Report</source>
        <translation>Absturzbericht</translation>
    </message>
    <message>
        <source>Could not locate crash report.</source>
        <translation>Der Absturzbericht wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>Console Log</source>
        <translation>Konsolenprotokoll</translation>
    </message>
    <message>
        <source>Send to %1</source>
        <translation>An %1 senden</translation>
    </message>
    <message>
        <source>%1 Crash Reporter</source>
        <translation>%1 Absturzmelder</translation>
    </message>
    <message>
        <source>Sending...</source>
        <translation>Wird gesendet …</translation>
    </message>
</context>
<context>
    <name>CrashReporterWindow</name>
    <message>
        <source>Crash Reporter</source>
        <translation>Absturzmelder</translation>
    </message>
    <message>
        <source>Application icon</source>
        <translation>Programmsymbol</translation>
    </message>
    <message>
        <source>The application has unexpectedly quit.</source>
        <translation>Das Programm wurde unerwartet beendet.</translation>
    </message>
    <message>
        <source>Please describe what you were doing when the problem happened:</source>
        <translation>Bitte beschreiben Sie, was Sie getan haben, als das Problem auftrat:</translation>
    </message>
    <message>
        <source>Problem description</source>
        <translation>Beschreibung des Problems</translation>
    </message>
    <message>
        <source>Your e-mail address:</source>
        <translation>Ihre E-Mail-Adresse:</translation>
    </message>
    <message>
        <source>E-mail address</source>
        <translation>E-Mail-Adresse</translation>
    </message>
    <message>
        <source>Report details</source>
        <translation>Einzelheiten des Berichts</translation>
    </message>
    <message>
        <source>Crash Report</source>
        <translation>Absturzbericht</translation>
    </message>
    <message>
        <source>Crash log</source>
        <translation>Absturzprotokoll</translation>
    </message>
    <message>
        <source>Console Log</source>
        <translation>Konsolenprotokoll</translation>
    </message>
    <message>
        <source>Console log</source>
        <translation>Konsolenprotokoll</translation>
    </message>
    <message>
        <source>Sending progress</source>
        <translation>Sendefortschritt</translation>
    </message>
    <message>
        <source>Sending the report</source>
        <translation>Der Bericht wird gesendet</translation>
    </message>
    <message>
        <source>Don&apos;t Send</source>
        <translation>Nicht senden</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
</context>
<context>
    <name>CrashReporterAppDelegate</name>
    <message>
        <source>The crash report could not be sent, and it could not be kept to be sent later (%1).</source>
        <translation>Der Absturzbericht konnte nicht gesendet und auch nicht für später aufbewahrt werden (%1).</translation>
    </message>
    <message>
        <source>The crash report could not be sent now. It has been kept and will be sent later.</source>
        <translation>Der Absturzbericht konnte jetzt nicht gesendet werden. Er wurde aufbewahrt und wird später gesendet.</translation>
    </message>
    <message>
        <source>The crash report cannot be sent: the server address is not usable. It has been kept in %1.</source>
        <translation>Der Absturzbericht kann nicht gesendet werden: Die Serveradresse ist unbrauchbar. Er wurde in %1 aufbewahrt.</translation>
    </message>
    <message>
        <source>The server refused the crash report. It has been kept in %1 and will not be sent again.</source>
        <translation>Der Server hat den Absturzbericht abgelehnt. Er wurde in %1 aufbewahrt und wird nicht erneut gesendet.</translation>
    </message>
</context>
<context>
    <name>ZBSystemNotice</name>
    <message>
        <source>Important Message From %1</source>
        <translation>Wichtige Nachricht von %1</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
