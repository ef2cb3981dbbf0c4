<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>ChangePassowordWidget</name>
    <message>
        <source>Old password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm new password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Passwords do not match</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password cannot be empty</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Chat</name>
    <message>
        <source>The file is no longer there</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User%0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group chat %0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a destination directory</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChatHeader</name>
    <message>
        <source>              Service notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add user to contact list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Decline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    Number of users: %0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete user from chat</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChatWindow</name>
    <message>
        <source>Not sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zelvo is offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are not a participant of this chat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are not a participant of this chat, you won&apos;t be able to chat until then.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 is not in your contact list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 is not in your contact list. You cannot chat with them.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 declined your request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 declined your request. You cannot chat with them.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 hasn&apos;t updated to the latest version of Zelvo yet. For security reasons, you won&apos;t be able to chat until then.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have already sent a request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 is not in your contact list yet. Accept the request to start chatting.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click to try again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click to download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[Click to try again]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server ID: %0
Local ID: %1
VServer ID: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server ID: %0
Local ID: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete message for all participants?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This message will be removed only for you</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Looks like you are trying to send the public key via Zelvo.
Do not do it! Use third party communication channel (another messenger, a phone call).
Otherwise security will not be guarenteed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File transfer error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum file size is 2 GB</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ContactListWidgetItem</name>
    <message>
        <source>%0  (%1) </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CustomTextEdit</name>
    <message>
        <source>Send a sticker</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set messages lifetime</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not limited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5 seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>15 seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>30 seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 minute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 day</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 week</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 month</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileTransferer</name>
    <message>
        <source>Error uploading: %1 (%0)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploading canceled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection refused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read file error: %1 </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download error: %1 (%0)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No download folder is set</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot write to the download folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file could not be decrypted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The download was interrupted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading canceled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file has been removed from the server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server could not be reached</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The log could not be prepared for sending</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LOG IN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create new account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Login must be at least 3 characters long</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authorizing, please wait</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password must be at least 6 characters long</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Start flood</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop flood</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create group chat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zelvo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>My devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync chat history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete all local history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lock Zelvo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Zelvo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send bug report</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search in Zelvo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version: %0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End-to-end encrypted messenger</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New contact</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Searching...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PIN code is not set</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter PIN code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Successfully logged out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PIN code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PIN code has been updated successfully</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to update PIN code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password successfully changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to change password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect password. Please try again..</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Generating signing key, please wait...
 It may take a few minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Generating keys. Please wait and do not close Zelvo.
It may take a few minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signing key has been generated successfully</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zelvo is offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create chat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chat title:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle mute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete contacts?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to remove %0?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete the history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This action will delete the history only for your account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete the history from server as well</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Importing the history, please wait... </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exporting the history, please wait... </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Successfully imported %0 messages (%1 new)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Successfully exported %0 messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete all local history? You will be able to download it again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Damaged database</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start with an empty database? The damaged file is kept beside it under a new name. Messages that only it holds can no longer be read here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removing local history, please wait...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug logs are disabled.
You are about to send and empty report.
You can enable debug logging in settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incoming file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sticker</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>%0 has created the chat with %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 has been added to the chat by %1 </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 has left the chat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 has been removed from the chat by %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 has disabled the message lifetime limit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 has set messages lifetime to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown event</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NetworkManager</name>
    <message>
        <source>The server sent an invalid key.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please authorize with your password to generate signing-key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not generate the device keys.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not enough memory to protect the password. Close other programs and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>failed to save local db key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown database error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected to server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>disconnected 
 will reconnect in 5 sec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authorization completed. Generating RSA keys, please wait</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please wait</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authorization error. Session invalid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zelvo update required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect PIN. %0 attempts left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please, entern PIN.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error. Device is locked.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please, enter your password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Successfully logged out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User already exist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error. Too many request. Try at %0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New device is not allowed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PIN-code can not be same as destructive PIN-code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PinWidget</name>
    <message>
        <source>Server answer will be here</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PIN code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UNLOCK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LOGOUT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PIN code must be 4 digits long!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source> month</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>M</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> week</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> weeks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>w</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> day</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>d</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> hour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>h</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> minute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>m</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> second</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Database not open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to prepare statement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parameter count mismatch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to bind parameters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No prepared statement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to execute statement</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ReportDialog</name>
    <message>
        <source>Please, describe your problem here:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report the bug</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sending the report...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The report was not sent: %1
The log is kept; you can send it again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SQLiteManager</name>
    <message>
        <source>The disk is full: new messages cannot be saved. Free some space; the messages that could not be saved will be loaded again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown database error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Database encryption is not available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local database currently in use</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Passphrase cannot be empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not create database %0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not open file %0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect password or file %0 is corrupted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None of the messages in file %0 belong to a chat of this account, so nothing was imported</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not set the old database aside</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The local database of this account is damaged and cannot be read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not set the damaged database aside</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not upgrade the old database</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SqlCipherDriver</name>
    <message>
        <source>Error opening database</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to begin transaction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to commit transaction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to roll back transaction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to set the key</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TrayPopupWidget</name>
    <message>
        <source>Hide all</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TrayWidget</name>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Updater</name>
    <message>
        <source>Update failed. No space available at </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update failed. Cannot install </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot start the updated program </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>User</name>
    <message>
        <source>User %0</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AcceptDestructivePinDialog</name>
    <message>
        <source>Enter destructive PIN code (4 digits): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm destructive PIN code (4 digits): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destructive PIN code must be 4 digits long</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destructive PIN codes do not match</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AcceptPinDialog</name>
    <message>
        <source>Enter PIN-code (4 digits): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm PIN-code (4 digits): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PIN code must be 4 digits long</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PIN codes do not match</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConfigureSoundsWidget</name>
    <message>
        <source>Received a message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Received a group chat message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sent a message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incoming file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File transfer has completed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New request from a user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Startup</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PinSetupDialog</name>
    <message>
        <source>Enter your current password: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SelectUserWidget</name>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select all</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open chat window when a message is received</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable sounds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Zelvo with OS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automatically download incoming files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display images in chat history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preload images from URLs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preload images from URLs only for selected contacts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore previously opened windows after launch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable PIN code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable destructive PIN code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show popup notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore system DPI scaling settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write debug information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account &amp;&amp; Security</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nickname</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account is permanently erased when it is entered as a regular PIN.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Font</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configure...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chats</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide popups after</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Media</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download files to:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a destination directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create folder?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destanation path &quot;%0&quot; does not exist
Create it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not create &quot;%0&quot; folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zelvo will restart for changes to take effect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm PIN change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter your account passoword to apply changes:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SoundBrowseWidget</name>
    <message>
        <source>Play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default sound</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select sound</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio Files (*.wav)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ExportDialog</name>
    <message>
        <source>Import message history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export message history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter passphrase to %0 database.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>decrypt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>encrypt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select history file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browse path to save history to</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Databases (*.sqlite)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load history file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save history file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File path cannot be empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Passphrase cannot be empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace file?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File &quot;%0&quot; already exist
Replace it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GroupChatVerifyWidget</name>
    <message>
        <source>Select a user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chat title: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom name: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a user to compare keys with</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (Verified)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HistoryProgressWidget</name>
    <message>
        <source>Download all history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History is being synchronized, please wait</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your local history has been successfully synchronized with the server</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KeyWidget</name>
    <message>
        <source>Copy text to clipboad</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste text here to compare with your key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Public key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>login: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nickname: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom name: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust.
I have compared the key
to the key on %0&apos;s device.
They match!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This text represents your and %0&apos;s shared public key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get this key from %0 via third party communication channel (another messenger, a phone call) and compare with the key above.
If the keys match, security of your conversation is guaranteed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If the keys do not match, you are not talking with %0 and your conversation is compromised</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%0 hasn&apos;t updated to the latest version of Zelvo yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The keys match</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The keys do not match</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keys verification</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure the keys match?
Otherwise, proceed at your own risk.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CreateChatWindow</name>
    <message>
        <source>Add users</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create chat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select some users to start a group chat with</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chat title</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SearchWidget</name>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StickerConfigItemWidget</name>
    <message>
        <source>%0 stickers</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StickerConfigWidget</name>
    <message>
        <source>DONE</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>STICKERS</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DevicesWindow</name>
    <message>
        <source>Device ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Activity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logged in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last device IP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last login time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Created</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log device out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lock device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlock device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prevent adding new devices to account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (Current device)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (Locked)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>online</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect password. Please try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter your password to confirm this action</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete deivce</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lock deivce</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to unlock device %0
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you want to Log device out on device %0</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProxySettingsWindow</name>
    <message>
        <source>Enable proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy address:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
