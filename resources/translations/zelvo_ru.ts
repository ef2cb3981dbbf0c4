<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>ChangePassowordWidget</name>
    <message>
        <source>Old password</source>
        <translation>Старый пароль</translation>
    </message>
    <message>
        <source>New password</source>
        <translation>Новый пароль</translation>
    </message>
    <message>
        <source>Confirm new password</source>
        <translation>Подтвердите новый пароль</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Passwords do not match</source>
        <translation>Пароли не совпадают</translation>
    </message>
    <message>
        <source>Password cannot be empty</source>
        <translation>Пароль не может быть пустым</translation>
    </message>
</context>
<context>
    <name>Chat</name>
    <message>
        <source>The file is no longer there</source>
        <translation>Файла больше нет на месте</translation>
    </message>
    <message>
        <source>User%0</source>
        <translation>Пользователь%0</translation>
    </message>
    <message>
        <source>Group chat %0</source>
        <translation>Групповой чат %0</translation>
    </message>
    <message>
        <source>Choose a destination directory</source>
        <translation>Выберите папку для сохранения</translation>
    </message>
</context>
<context>
    <name>ChatHeader</name>
    <message>
        <source>              Service notifications</source>
        <translation>              Служебные уведомления</translation>
    </message>
    <message>
        <source>Add user to contact list</source>
        <translation>Добавить пользователя в контакты</translation>
    </message>
    <message>
        <source>Decline</source>
        <translation>Отклонить</translation>
    </message>
    <message>
        <source>    Number of users: %0</source>
        <translation>    Число участников: %0</translation>
    </message>
    <message>
        <source>Delete user from chat</source>
        <translation>Удалить пользователя из чата</translation>
    </message>
</context>
<context>
    <name>ChatWindow</name>
    <message>
        <source>Not sent</source>
        <translation>Не отправлено</translation>
    </message>
    <message>
        <source>Zelvo is offline</source>
        <translation>Zelvo не в сети</translation>
    </message>
    <message>
        <source>Enter a message</source>
        <translation>Введите сообщение</translation>
    </message>
    <message>
        <source>You are not a participant of this chat</source>
        <translation>Вы не участник этого чата</translation>
    </message>
    <message>
        <source>You are not a participant of this chat, you won&apos;t be able to chat until then.</source>
        <translation>Вы не участник этого чата и не сможете писать в него, пока вас не добавят.</translation>
    </message>
    <message>
        <source>%0 is not in your contact list</source>
        <translation>%0 нет в вашем списке контактов</translation>
    </message>
    <message>
        <source>%0 is not in your contact list. You cannot chat with them.</source>
        <translation>%0 нет в вашем списке контактов. Вы не можете переписываться.</translation>
    </message>
    <message>
        <source>%0 declined your request</source>
        <translation>%0 отклонил(а) ваш запрос</translation>
    </message>
    <message>
        <source>%0 declined your request. You cannot chat with them.</source>
        <translation>%0 отклонил(а) ваш запрос. Вы не можете переписываться.</translation>
    </message>
    <message>
        <source>%0 hasn&apos;t updated to the latest version of Zelvo yet. For security reasons, you won&apos;t be able to chat until then.</source>
        <translation>%0 ещё не обновил(а) Zelvo до последней версии. В целях безопасности переписка будет недоступна до обновления.</translation>
    </message>
    <message>
        <source>You have already sent a request</source>
        <translation>Вы уже отправили запрос</translation>
    </message>
    <message>
        <source>%0 is not in your contact list yet. Accept the request to start chatting.</source>
        <translation>%0 пока нет в вашем списке контактов. Примите запрос, чтобы начать переписку.</translation>
    </message>
    <message>
        <source>Click to try again</source>
        <translation>Нажмите, чтобы повторить</translation>
    </message>
    <message>
        <source>Click to download</source>
        <translation>Нажмите, чтобы скачать</translation>
    </message>
    <message>
        <source>[Click to try again]</source>
        <translation>[Нажмите, чтобы повторить]</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Открыть папку</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message>
        <source>Delete message</source>
        <translation>Удалить сообщение</translation>
    </message>
    <message>
        <source>Edit message</source>
        <translation>Редактировать сообщение</translation>
    </message>
    <message>
        <source>Quote</source>
        <translation>Цитировать</translation>
    </message>
    <message>
        <source>Server ID: %0
Local ID: %1
VServer ID: %2</source>
        <translation>ID на сервере: %0
Локальный ID: %1
VServer ID: %2</translation>
    </message>
    <message>
        <source>Server ID: %0
Local ID: %1</source>
        <translation>ID на сервере: %0
Локальный ID: %1</translation>
    </message>
    <message>
        <source>Delete message for all participants?</source>
        <translation>Удалить сообщение у всех участников?</translation>
    </message>
    <message>
        <source>This message will be removed only for you</source>
        <translation>Это сообщение будет удалено только у вас</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>Looks like you are trying to send the public key via Zelvo.
Do not do it! Use third party communication channel (another messenger, a phone call).
Otherwise security will not be guarenteed</source>
        <translation>Похоже, вы пытаетесь отправить публичный ключ через Zelvo.
Не делайте этого! Используйте сторонний канал связи (другой мессенджер, телефонный звонок).
Иначе безопасность не гарантируется</translation>
    </message>
    <message>
        <source>File transfer error</source>
        <translation>Ошибка передачи файла</translation>
    </message>
    <message>
        <source>Maximum file size is 2 GB</source>
        <translation>Максимальный размер файла — 2 ГБ</translation>
    </message>
</context>
<context>
    <name>ContactListWidgetItem</name>
    <message>
        <source>%0  (%1) </source>
        <translation>%0  (%1) </translation>
    </message>
</context>
<context>
    <name>CustomTextEdit</name>
    <message>
        <source>Send a sticker</source>
        <translation>Отправить стикер</translation>
    </message>
    <message>
        <source>Set messages lifetime</source>
        <translation>Задать время жизни сообщений</translation>
    </message>
    <message>
        <source>Not limited</source>
        <translation>Не ограничено</translation>
    </message>
    <message>
        <source>5 seconds</source>
        <translation>5 секунд</translation>
    </message>
    <message>
        <source>15 seconds</source>
        <translation>15 секунд</translation>
    </message>
    <message>
        <source>30 seconds</source>
        <translation>30 секунд</translation>
    </message>
    <message>
        <source>1 minute</source>
        <translation>1 минута</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 час</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 день</translation>
    </message>
    <message>
        <source>1 week</source>
        <translation>1 неделя</translation>
    </message>
    <message>
        <source>1 month</source>
        <translation>1 месяц</translation>
    </message>
</context>
<context>
    <name>FileTransferer</name>
    <message>
        <source>Error uploading: %1 (%0)</source>
        <translation>Ошибка загрузки: %1 (%0)</translation>
    </message>
    <message>
        <source>Uploading canceled</source>
        <translation>Загрузка отменена</translation>
    </message>
    <message>
        <source>Connection refused</source>
        <translation>Соединение отклонено</translation>
    </message>
    <message>
        <source>Host not found</source>
        <translation>Сервер не найден</translation>
    </message>
    <message>
        <source>Read file error: %1 </source>
        <translation>Ошибка чтения файла: %1 </translation>
    </message>
    <message>
        <source>Download error: %1 (%0)</source>
        <translation>Ошибка скачивания: %1 (%0)</translation>
    </message>
    <message>
        <source>No download folder is set</source>
        <translation>Папка для загрузок не выбрана</translation>
    </message>
    <message>
        <source>Cannot write to the download folder</source>
        <translation>Не удаётся записать в папку для загрузок</translation>
    </message>
    <message>
        <source>The file could not be decrypted</source>
        <translation>Не удалось расшифровать файл</translation>
    </message>
    <message>
        <source>The download was interrupted</source>
        <translation>Скачивание прервано</translation>
    </message>
    <message>
        <source>Downloading canceled</source>
        <translation>Скачивание отменено</translation>
    </message>
    <message>
        <source>The file has been removed from the server</source>
        <translation>Файл удалён с сервера</translation>
    </message>
    <message>
        <source>The server could not be reached</source>
        <translation>Не удалось связаться с сервером</translation>
    </message>
    <message>
        <source>The log could not be prepared for sending</source>
        <translation>Не удалось подготовить журнал к отправке</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Login</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>LOG IN</source>
        <translation>ВОЙТИ</translation>
    </message>
    <message>
        <source>Create new account</source>
        <translation>Создать учётную запись</translation>
    </message>
    <message>
        <source> Login must be at least 3 characters long</source>
        <translation> Логин должен содержать не менее 3 символов</translation>
    </message>
    <message>
        <source>Authorizing, please wait</source>
        <translation>Авторизация, пожалуйста, подождите</translation>
    </message>
    <message>
        <source>Password must be at least 6 characters long</source>
        <translation>Пароль должен содержать не менее 6 символов</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Start flood</source>
        <translation>Начать флуд</translation>
    </message>
    <message>
        <source>Stop flood</source>
        <translation>Остановить флуд</translation>
    </message>
    <message>
        <source>Create group chat</source>
        <translation>Создать групповой чат</translation>
    </message>
    <message>
        <source>User info</source>
        <translation>Информация о пользователе</translation>
    </message>
    <message>
        <source>Open dialog</source>
        <translation>Открыть диалог</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Переименовать</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>Без звука</translation>
    </message>
    <message>
        <source>Delete history</source>
        <translation>Удалить историю</translation>
    </message>
    <message>
        <source>Zelvo</source>
        <translation>Zelvo</translation>
    </message>
    <message>
        <source>My devices</source>
        <translation>Мои устройства</translation>
    </message>
    <message>
        <source>Sync chat history</source>
        <translation>Синхронизировать историю</translation>
    </message>
    <message>
        <source>Delete all local history</source>
        <translation>Удалить всю локальную историю</translation>
    </message>
    <message>
        <source>Import history</source>
        <translation>Импорт истории</translation>
    </message>
    <message>
        <source>Export history</source>
        <translation>Экспорт истории</translation>
    </message>
    <message>
        <source>Lock Zelvo</source>
        <translation>Заблокировать Zelvo</translation>
    </message>
    <message>
        <source>Log out</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source>About Zelvo</source>
        <translation>О программе Zelvo</translation>
    </message>
    <message>
        <source>Send bug report</source>
        <translation>Сообщить об ошибке</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation>Прокси</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Search in Zelvo</source>
        <translation>Искать в Zelvo</translation>
    </message>
    <message>
        <source>Version: %0</source>
        <translation>Версия: %0</translation>
    </message>
    <message>
        <source>End-to-end encrypted messenger</source>
        <translation>Мессенджер со сквозным шифрованием</translation>
    </message>
    <message>
        <source>New contact</source>
        <translation>Новый контакт</translation>
    </message>
    <message>
        <source>Searching...</source>
        <translation>Поиск...</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>PIN code is not set</source>
        <translation>PIN-код не установлен</translation>
    </message>
    <message>
        <source>Please enter PIN code</source>
        <translation>Введите PIN-код</translation>
    </message>
    <message>
        <source>Successfully logged out</source>
        <translation>Выход выполнен</translation>
    </message>
    <message>
        <source>PIN code</source>
        <translation>PIN-код</translation>
    </message>
    <message>
        <source>PIN code has been updated successfully</source>
        <translation>PIN-код успешно обновлён</translation>
    </message>
    <message>
        <source>Failed to update PIN code</source>
        <translation>Не удалось обновить PIN-код</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Password successfully changed</source>
        <translation>Пароль успешно изменён</translation>
    </message>
    <message>
        <source>Failed to change password</source>
        <translation>Не удалось изменить пароль</translation>
    </message>
    <message>
        <source>Incorrect password. Please try again..</source>
        <translation>Неверный пароль. Попробуйте ещё раз..</translation>
    </message>
    <message>
        <source>Generating signing key, please wait...
 It may take a few minutes</source>
        <translation>Создание ключа подписи, пожалуйста, подождите...
 Это может занять несколько минут</translation>
    </message>
    <message>
        <source>Generating keys. Please wait and do not close Zelvo.
It may take a few minutes</source>
        <translation>Создание ключей. Подождите и не закрывайте Zelvo.
Это может занять несколько минут</translation>
    </message>
    <message>
        <source>Signing key has been generated successfully</source>
        <translation>Ключ подписи успешно создан</translation>
    </message>
    <message>
        <source>Zelvo is offline</source>
        <translation>Zelvo не в сети</translation>
    </message>
    <message>
        <source>Enter a message</source>
        <translation>Введите сообщение</translation>
    </message>
    <message>
        <source>Create chat</source>
        <translation>Создать чат</translation>
    </message>
    <message>
        <source>Chat title:</source>
        <translation>Название чата:</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>Включить звук</translation>
    </message>
    <message>
        <source>Toggle mute</source>
        <translation>Переключить звук</translation>
    </message>
    <message>
        <source>Delete contacts?</source>
        <translation>Удалить контакты?</translation>
    </message>
    <message>
        <source>Are you sure you want to remove %0?</source>
        <translation>Вы действительно хотите удалить %0?</translation>
    </message>
    <message>
        <source>Delete the history</source>
        <translation>Удаление истории</translation>
    </message>
    <message>
        <source>This action will delete the history only for your account</source>
        <translation>История будет удалена только для вашей учётной записи</translation>
    </message>
    <message>
        <source>Delete the history from server as well</source>
        <translation>Удалить историю и с сервера</translation>
    </message>
    <message>
        <source>Importing the history, please wait... </source>
        <translation>Импорт истории, пожалуйста, подождите... </translation>
    </message>
    <message>
        <source>Exporting the history, please wait... </source>
        <translation>Экспорт истории, пожалуйста, подождите... </translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Import finished</source>
        <translation>Импорт завершён</translation>
    </message>
    <message>
        <source>Successfully imported %0 messages (%1 new)</source>
        <translation>Импортировано сообщений: %0 (новых: %1)</translation>
    </message>
    <message>
        <source>Export finished</source>
        <translation>Экспорт завершён</translation>
    </message>
    <message>
        <source>Successfully exported %0 messages</source>
        <translation>Экспортировано сообщений: %0</translation>
    </message>
    <message>
        <source>Delete all local history? You will be able to download it again.</source>
        <translation>Удалить всю локальную историю? Её можно будет загрузить снова.</translation>
    </message>
    <message>
        <source>Damaged database</source>
        <translation>Повреждённая база данных</translation>
    </message>
    <message>
        <source>Start with an empty database? The damaged file is kept beside it under a new name. Messages that only it holds can no longer be read here.</source>
        <translation>Начать с пустой базы данных? Повреждённый файл будет сохранён рядом под новым именем. Сообщения, которые есть только в нём, здесь больше не удастся прочитать.</translation>
    </message>
    <message>
        <source>Removing local history, please wait...</source>
        <translation>Удаление локальной истории, пожалуйста, подождите...</translation>
    </message>
    <message>
        <source>Debug logs are disabled.
You are about to send and empty report.
You can enable debug logging in settings</source>
        <translation>Журнал отладки выключен.
Вы собираетесь отправить пустой отчёт.
Журнал отладки можно включить в настройках</translation>
    </message>
    <message>
        <source>Incoming file</source>
        <translation>Входящий файл</translation>
    </message>
    <message>
        <source>Sticker</source>
        <translation>Стикер</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>%0 has created the chat with %1</source>
        <translation>%0 создал(а) чат с %1</translation>
    </message>
    <message>
        <source>%0 has been added to the chat by %1 </source>
        <translation>%0 добавлен(ы) в чат пользователем %1 </translation>
    </message>
    <message>
        <source>%0 has left the chat</source>
        <translation>%0 покинул(а) чат</translation>
    </message>
    <message>
        <source>%0 has been removed from the chat by %1</source>
        <translation>%0 удален(ы) из чата пользователем %1</translation>
    </message>
    <message>
        <source>%0 has disabled the message lifetime limit</source>
        <translation>%0 отключил(а) ограничение времени жизни сообщений</translation>
    </message>
    <message>
        <source>%0 has set messages lifetime to %1</source>
        <translation>%0 установил(а) время жизни сообщений %1</translation>
    </message>
    <message>
        <source>Unknown event</source>
        <translation>Неизвестное событие</translation>
    </message>
</context>
<context>
    <name>NetworkManager</name>
    <message>
        <source>The server sent an invalid key.</source>
        <translation>Сервер прислал неверный ключ.</translation>
    </message>
    <message>
        <source>Please authorize with your password to generate signing-key</source>
        <translation>Пожалуйста, войдите с паролем, чтобы создать ключ подписи</translation>
    </message>
    <message>
        <source>Could not generate the device keys.</source>
        <translation>Не удалось создать ключи устройства.</translation>
    </message>
    <message>
        <source>Not enough memory to protect the password. Close other programs and try again.</source>
        <translation>Недостаточно памяти для защиты пароля. Закройте другие программы и попробуйте снова.</translation>
    </message>
    <message>
        <source>failed to save local db key</source>
        <translation>не удалось сохранить ключ локальной базы</translation>
    </message>
    <message>
        <source>Unknown database error</source>
        <translation>Неизвестная ошибка базы данных</translation>
    </message>
    <message>
        <source>Connected to server</source>
        <translation>Подключено к серверу</translation>
    </message>
    <message>
        <source>disconnected 
 will reconnect in 5 sec</source>
        <translation>отключено 
 повторное подключение через 5 сек</translation>
    </message>
    <message>
        <source>Authorization completed. Generating RSA keys, please wait</source>
        <translation>Авторизация завершена. Создаются ключи RSA, пожалуйста, подождите</translation>
    </message>
    <message>
        <source>Please wait</source>
        <translation>Пожалуйста, подождите</translation>
    </message>
    <message>
        <source>Authorization error. Session invalid</source>
        <translation>Ошибка авторизации. Сессия недействительна</translation>
    </message>
    <message>
        <source>Zelvo update required</source>
        <translation>Требуется обновление Zelvo</translation>
    </message>
    <message>
        <source>Incorrect PIN. %0 attempts left</source>
        <translation>Неверный PIN. Осталось попыток: %0</translation>
    </message>
    <message>
        <source>Please, entern PIN.</source>
        <translation>Пожалуйста, введите PIN.</translation>
    </message>
    <message>
        <source>Error. Device is locked.</source>
        <translation>Ошибка. Устройство заблокировано.</translation>
    </message>
    <message>
        <source>Please, enter your password.</source>
        <translation>Пожалуйста, введите пароль.</translation>
    </message>
    <message>
        <source>Successfully logged out</source>
        <translation>Выход выполнен</translation>
    </message>
    <message>
        <source>User already exist</source>
        <translation>Пользователь уже существует</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Неизвестная ошибка.</translation>
    </message>
    <message>
        <source>Incorrect password.</source>
        <translation>Неверный пароль.</translation>
    </message>
    <message>
        <source>Error. Too many request. Try at %0</source>
        <translation>Ошибка. Слишком много запросов. Попробуйте в %0</translation>
    </message>
    <message>
        <source>New device is not allowed.</source>
        <translation>Новые устройства запрещены.</translation>
    </message>
    <message>
        <source>PIN-code can not be same as destructive PIN-code</source>
        <translation>PIN-код не может совпадать с PIN-кодом уничтожения</translation>
    </message>
    <message>
        <source>Incorrect password</source>
        <translation>Неверный пароль</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
</context>
<context>
    <name>PinWidget</name>
    <message>
        <source>Server answer will be here</source>
        <translation>Здесь будет ответ сервера</translation>
    </message>
    <message>
        <source>PIN code</source>
        <translation>PIN-код</translation>
    </message>
    <message>
        <source>UNLOCK</source>
        <translation>РАЗБЛОКИРОВАТЬ</translation>
    </message>
    <message>
        <source>LOGOUT</source>
        <translation>ВЫЙТИ</translation>
    </message>
    <message>
        <source>PIN code must be 4 digits long!</source>
        <translation>PIN-код должен состоять из 4 цифр!</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source> month</source>
        <translation> мес.</translation>
    </message>
    <message>
        <source>M</source>
        <translation>М</translation>
    </message>
    <message>
        <source> week</source>
        <translation> неделя</translation>
    </message>
    <message>
        <source> weeks</source>
        <translation> недели</translation>
    </message>
    <message>
        <source>w</source>
        <translation>н</translation>
    </message>
    <message>
        <source> day</source>
        <translation> день</translation>
    </message>
    <message>
        <source> days</source>
        <translation> дн.</translation>
    </message>
    <message>
        <source>d</source>
        <translation>д</translation>
    </message>
    <message>
        <source> hour</source>
        <translation> час</translation>
    </message>
    <message>
        <source> hours</source>
        <translation> ч.</translation>
    </message>
    <message>
        <source>h</source>
        <translation>ч</translation>
    </message>
    <message>
        <source> minute</source>
        <translation> минута</translation>
    </message>
    <message>
        <source> minutes</source>
        <translation> мин.</translation>
    </message>
    <message>
        <source>m</source>
        <translation>м</translation>
    </message>
    <message>
        <source> second</source>
        <translation> секунда</translation>
    </message>
    <message>
        <source> seconds</source>
        <translation> сек.</translation>
    </message>
    <message>
        <source>s</source>
        <translation>с</translation>
    </message>
    <message>
        <source>Database not open</source>
        <translation>База данных не открыта</translation>
    </message>
    <message>
        <source>Unable to prepare statement</source>
        <translation>Не удалось подготовить запрос</translation>
    </message>
    <message>
        <source>Parameter count mismatch</source>
        <translation>Неверное число параметров</translation>
    </message>
    <message>
        <source>Unable to bind parameters</source>
        <translation>Не удалось привязать параметры</translation>
    </message>
    <message>
        <source>No prepared statement</source>
        <translation>Нет подготовленного запроса</translation>
    </message>
    <message>
        <source>Unable to execute statement</source>
        <translation>Не удалось выполнить запрос</translation>
    </message>
</context>
<context>
    <name>ReportDialog</name>
    <message>
        <source>Please, describe your problem here:</source>
        <translation>Пожалуйста, опишите проблему:</translation>
    </message>
    <message>
        <source>Report the bug</source>
        <translation>Сообщить об ошибке</translation>
    </message>
    <message>
        <source>Sending the report...</source>
        <translation>Отправка отчёта...</translation>
    </message>
    <message>
        <source>The report was not sent: %1
The log is kept; you can send it again.</source>
        <translation>Отчёт не отправлен: %1
Журнал сохранён; отчёт можно отправить ещё раз.</translation>
    </message>
</context>
<context>
    <name>SQLiteManager</name>
    <message>
        <source>The disk is full: new messages cannot be saved. Free some space; the messages that could not be saved will be loaded again.</source>
        <translation>Диск заполнен: новые сообщения не удаётся сохранить. Освободите место; несохранённые сообщения будут загружены снова.</translation>
    </message>
    <message>
        <source>Unknown database error</source>
        <translation>Неизвестная ошибка базы данных</translation>
    </message>
    <message>
        <source>Database encryption is not available</source>
        <translation>Шифрование базы данных недоступно</translation>
    </message>
    <message>
        <source>Local database currently in use</source>
        <translation>Локальная база данных уже используется</translation>
    </message>
    <message>
        <source>Passphrase cannot be empty</source>
        <translation>Парольная фраза не может быть пустой</translation>
    </message>
    <message>
        <source>Can not create database %0</source>
        <translation>Не удалось создать базу данных %0</translation>
    </message>
    <message>
        <source>Can not open file %0</source>
        <translation>Не удалось открыть файл %0</translation>
    </message>
    <message>
        <source>Incorrect password or file %0 is corrupted</source>
        <translation>Неверный пароль, или файл %0 повреждён</translation>
    </message>
    <message>
        <source>None of the messages in file %0 belong to a chat of this account, so nothing was imported</source>
        <translation>Ни одно сообщение из файла %0 не относится к чатам этой учётной записи, поэтому ничего не импортировано</translation>
    </message>
    <message>
        <source>Can not set the old database aside</source>
        <translation>Не удалось отложить старую базу данных</translation>
    </message>
    <message>
        <source>The local database of this account is damaged and cannot be read.</source>
        <translation>Локальная база данных этой учётной записи повреждена и не может быть прочитана.</translation>
    </message>
    <message>
        <source>Can not set the damaged database aside</source>
        <translation>Не удалось отложить повреждённую базу данных</translation>
    </message>
    <message>
        <source>Can not upgrade the old database</source>
        <translation>Не удалось обновить старую базу данных</translation>
    </message>
</context>
<context>
    <name>SqlCipherDriver</name>
    <message>
        <source>Error opening database</source>
        <translation>Ошибка открытия базы данных</translation>
    </message>
    <message>
        <source>Unable to begin transaction</source>
        <translation>Не удалось начать транзакцию</translation>
    </message>
    <message>
        <source>Unable to commit transaction</source>
        <translation>Не удалось завершить транзакцию</translation>
    </message>
    <message>
        <source>Unable to roll back transaction</source>
        <translation>Не удалось отменить транзакцию</translation>
    </message>
    <message>
        <source>Unable to set the key</source>
        <translation>Не удалось установить ключ</translation>
    </message>
</context>
<context>
    <name>TrayPopupWidget</name>
    <message>
        <source>Hide all</source>
        <translation>Скрыть все</translation>
    </message>
</context>
<context>
    <name>TrayWidget</name>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Свернуть</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Восстановить</translation>
    </message>
</context>
<context>
    <name>Updater</name>
    <message>
        <source>Update failed. No space available at </source>
        <translation>Обновление не удалось. Нет места в </translation>
    </message>
    <message>
        <source>Update failed. Cannot install </source>
        <translation>Обновление не удалось. Не удалось установить </translation>
    </message>
    <message>
        <source>Cannot start the updated program </source>
        <translation>Не удалось запустить обновлённую программу </translation>
    </message>
</context>
<context>
    <name>User</name>
    <message>
        <source>User %0</source>
        <translation>Пользователь %0</translation>
    </message>
</context>
<context>
    <name>AcceptDestructivePinDialog</name>
    <message>
        <source>Enter destructive PIN code (4 digits): </source>
        <translation>Введите уничтожающий PIN-код (4 цифры): </translation>
    </message>
    <message>
        <source>Confirm destructive PIN code (4 digits): </source>
        <translation>Подтвердите уничтожающий PIN-код (4 цифры): </translation>
    </message>
    <message>
        <source>Destructive PIN code must be 4 digits long</source>
        <translation>Уничтожающий PIN-код должен состоять из 4 цифр</translation>
    </message>
    <message>
        <source>Destructive PIN codes do not match</source>
        <translation>Уничтожающие PIN-коды не совпадают</translation>
    </message>
</context>
<context>
    <name>AcceptPinDialog</name>
    <message>
        <source>Enter PIN-code (4 digits): </source>
        <translation>Введите PIN-код (4 цифры): </translation>
    </message>
    <message>
        <source>Confirm PIN-code (4 digits): </source>
        <translation>Подтвердите PIN-код (4 цифры): </translation>
    </message>
    <message>
        <source>PIN code must be 4 digits long</source>
        <translation>PIN-код должен состоять из 4 цифр</translation>
    </message>
    <message>
        <source>PIN codes do not match</source>
        <translation>PIN-коды не совпадают</translation>
    </message>
</context>
<context>
    <name>ConfigureSoundsWidget</name>
    <message>
        <source>Received a message</source>
        <translation>Получено сообщение</translation>
    </message>
    <message>
        <source>Received a group chat message</source>
        <translation>Получено сообщение в групповом чате</translation>
    </message>
    <message>
        <source>Sent a message</source>
        <translation>Отправлено сообщение</translation>
    </message>
    <message>
        <source>Incoming file</source>
        <translation>Входящий файл</translation>
    </message>
    <message>
        <source>File transfer has completed</source>
        <translation>Передача файла завершена</translation>
    </message>
    <message>
        <source>New request from a user</source>
        <translation>Новый запрос от пользователя</translation>
    </message>
    <message>
        <source>Startup</source>
        <translation>Запуск</translation>
    </message>
</context>
<context>
    <name>PinSetupDialog</name>
    <message>
        <source>Enter your current password: </source>
        <translation>Введите текущий пароль: </translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>SelectUserWidget</name>
    <message>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Выбрать всех</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Open chat window when a message is received</source>
        <translation>Открывать окно чата при получении сообщения</translation>
    </message>
    <message>
        <source>Enable sounds</source>
        <translation>Включить звуки</translation>
    </message>
    <message>
        <source>Start Zelvo with OS</source>
        <translation>Запускать Zelvo вместе с ОС</translation>
    </message>
    <message>
        <source>Automatically download incoming files</source>
        <translation>Автоматически скачивать входящие файлы</translation>
    </message>
    <message>
        <source>Display images in chat history</source>
        <translation>Показывать изображения в истории чата</translation>
    </message>
    <message>
        <source>Preload images from URLs</source>
        <translation>Загружать изображения по ссылкам</translation>
    </message>
    <message>
        <source>Preload images from URLs only for selected contacts</source>
        <translation>Загружать изображения по ссылкам только от выбранных контактов</translation>
    </message>
    <message>
        <source>Restore previously opened windows after launch</source>
        <translation>Восстанавливать открытые окна после запуска</translation>
    </message>
    <message>
        <source>Enable PIN code</source>
        <translation>Включить PIN-код</translation>
    </message>
    <message>
        <source>Enable destructive PIN code</source>
        <translation>Включить уничтожающий PIN-код</translation>
    </message>
    <message>
        <source>Change...</source>
        <translation>Изменить...</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Выбрать</translation>
    </message>
    <message>
        <source>Show popup notifications</source>
        <translation>Показывать всплывающие уведомления</translation>
    </message>
    <message>
        <source>Ignore system DPI scaling settings</source>
        <translation>Игнорировать системное масштабирование DPI</translation>
    </message>
    <message>
        <source>Write debug information</source>
        <translation>Записывать отладочную информацию</translation>
    </message>
    <message>
        <source>Account &amp;&amp; Security</source>
        <translation>Учётная запись и безопасность</translation>
    </message>
    <message>
        <source>Nickname</source>
        <translation>Псевдоним</translation>
    </message>
    <message>
        <source>Account is permanently erased when it is entered as a regular PIN.</source>
        <translation>Учётная запись безвозвратно удаляется, если ввести его как обычный PIN-код.</translation>
    </message>
    <message>
        <source>Change password</source>
        <translation>Сменить пароль</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Внешний вид</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>Select...</source>
        <translation>Выбрать...</translation>
    </message>
    <message>
        <source>Font</source>
        <translation>Шрифт</translation>
    </message>
    <message>
        <source>Configure...</source>
        <translation>Настроить...</translation>
    </message>
    <message>
        <source>Chats</source>
        <translation>Чаты</translation>
    </message>
    <message>
        <source>Hide popups after</source>
        <translation>Скрывать уведомления через</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>секунд</translation>
    </message>
    <message>
        <source>Media</source>
        <translation>Медиа</translation>
    </message>
    <message>
        <source>Download files to:</source>
        <translation>Сохранять файлы в:</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Choose a destination directory</source>
        <translation>Выберите папку назначения</translation>
    </message>
    <message>
        <source>Create folder?</source>
        <translation>Создать папку?</translation>
    </message>
    <message>
        <source>Destanation path &quot;%0&quot; does not exist
Create it?</source>
        <translation>Папка &quot;%0&quot; не существует
Создать её?</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Can not create &quot;%0&quot; folder.</source>
        <translation>Не удаётся создать папку &quot;%0&quot;.</translation>
    </message>
    <message>
        <source>Zelvo will restart for changes to take effect</source>
        <translation>Zelvo перезапустится, чтобы изменения вступили в силу</translation>
    </message>
    <message>
        <source>Confirm PIN change</source>
        <translation>Подтверждение изменения PIN-кода</translation>
    </message>
    <message>
        <source>Enter your account passoword to apply changes:</source>
        <translation>Введите пароль учётной записи, чтобы применить изменения:</translation>
    </message>
</context>
<context>
    <name>SoundBrowseWidget</name>
    <message>
        <source>Play</source>
        <translation>Прослушать</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Включить</translation>
    </message>
    <message>
        <source>Default sound</source>
        <translation>Звук по умолчанию</translation>
    </message>
    <message>
        <source>Select sound</source>
        <translation>Выберите звук</translation>
    </message>
    <message>
        <source>Audio Files (*.wav)</source>
        <translation>Аудиофайлы (*.wav)</translation>
    </message>
</context>
<context>
    <name>ExportDialog</name>
    <message>
        <source>Import message history</source>
        <translation>Импорт истории сообщений</translation>
    </message>
    <message>
        <source>Export message history</source>
        <translation>Экспорт истории сообщений</translation>
    </message>
    <message>
        <source>Enter passphrase to %0 database.</source>
        <translation>Введите парольную фразу, чтобы %0 базу данных.</translation>
    </message>
    <message>
        <source>decrypt</source>
        <translation>расшифровать</translation>
    </message>
    <message>
        <source>encrypt</source>
        <translation>зашифровать</translation>
    </message>
    <message>
        <source>Select history file</source>
        <translation>Выберите файл истории</translation>
    </message>
    <message>
        <source>Browse path to save history to</source>
        <translation>Выберите, куда сохранить историю</translation>
    </message>
    <message>
        <source>Databases (*.sqlite)</source>
        <translation>Базы данных (*.sqlite)</translation>
    </message>
    <message>
        <source>Load history file</source>
        <translation>Загрузка файла истории</translation>
    </message>
    <message>
        <source>Save history file</source>
        <translation>Сохранение файла истории</translation>
    </message>
    <message>
        <source>File path cannot be empty</source>
        <translation>Путь к файлу не может быть пустым</translation>
    </message>
    <message>
        <source>Passphrase cannot be empty</source>
        <translation>Парольная фраза не может быть пустой</translation>
    </message>
    <message>
        <source>Replace file?</source>
        <translation>Заменить файл?</translation>
    </message>
    <message>
        <source>File &quot;%0&quot; already exist
Replace it?</source>
        <translation>Файл «%0» уже существует
Заменить его?</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>GroupChatVerifyWidget</name>
    <message>
        <source>Select a user</source>
        <translation>Выберите пользователя</translation>
    </message>
    <message>
        <source>Chat title: </source>
        <translation>Название чата: </translation>
    </message>
    <message>
        <source>Custom name: </source>
        <translation>Своё название: </translation>
    </message>
    <message>
        <source>Select a user to compare keys with</source>
        <translation>Выберите пользователя, чтобы сравнить ключи</translation>
    </message>
    <message>
        <source> (Verified)</source>
        <translation> (проверен)</translation>
    </message>
</context>
<context>
    <name>HistoryProgressWidget</name>
    <message>
        <source>Download all history</source>
        <translation>Загрузка всей истории</translation>
    </message>
    <message>
        <source>History is being synchronized, please wait</source>
        <translation>История синхронизируется, подождите</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancle</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Your local history has been successfully synchronized with the server</source>
        <translation>Локальная история успешно синхронизирована с сервером</translation>
    </message>
</context>
<context>
    <name>KeyWidget</name>
    <message>
        <source>Copy text to clipboad</source>
        <translation>Скопировать текст в буфер обмена</translation>
    </message>
    <message>
        <source>Paste text here to compare with your key</source>
        <translation>Вставьте сюда текст, чтобы сравнить его с вашим ключом</translation>
    </message>
    <message>
        <source>Public key</source>
        <translation>Открытый ключ</translation>
    </message>
    <message>
        <source>login: </source>
        <translation>логин: </translation>
    </message>
    <message>
        <source>Nickname: </source>
        <translation>Псевдоним: </translation>
    </message>
    <message>
        <source>Custom name: </source>
        <translation>Своё имя: </translation>
    </message>
    <message>
        <source>Trust.
I have compared the key
to the key on %0&apos;s device.
They match!</source>
        <translation>Доверять.
Я сравнил ключ
с ключом на устройстве %0.
Они совпадают!</translation>
    </message>
    <message>
        <source>This text represents your and %0&apos;s shared public key</source>
        <translation>Этот текст — общий открытый ключ ваш и %0</translation>
    </message>
    <message>
        <source>Get this key from %0 via third party communication channel (another messenger, a phone call) and compare with the key above.
If the keys match, security of your conversation is guaranteed.</source>
        <translation>Получите этот ключ от %0 по другому каналу связи (другой мессенджер, телефонный звонок) и сравните его с ключом выше.
Если ключи совпадают, безопасность вашей переписки гарантирована.</translation>
    </message>
    <message>
        <source>If the keys do not match, you are not talking with %0 and your conversation is compromised</source>
        <translation>Если ключи не совпадают, вы общаетесь не с %0 и ваша переписка скомпрометирована</translation>
    </message>
    <message>
        <source>%0 hasn&apos;t updated to the latest version of Zelvo yet.</source>
        <translation>%0 ещё не обновил Zelvo до последней версии.</translation>
    </message>
    <message>
        <source>The keys match</source>
        <translation>Ключи совпадают</translation>
    </message>
    <message>
        <source>The keys do not match</source>
        <translation>Ключи не совпадают</translation>
    </message>
    <message>
        <source>Keys verification</source>
        <translation>Проверка ключей</translation>
    </message>
    <message>
        <source>Are you sure the keys match?
Otherwise, proceed at your own risk.</source>
        <translation>Вы уверены, что ключи совпадают?
Иначе действуйте на свой страх и риск.</translation>
    </message>
</context>
<context>
    <name>CreateChatWindow</name>
    <message>
        <source>Add users</source>
        <translation>Добавить пользователей</translation>
    </message>
    <message>
        <source>Create chat</source>
        <translation>Создать чат</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Select some users to start a group chat with</source>
        <translation>Выберите пользователей для группового чата</translation>
    </message>
    <message>
        <source>Chat title</source>
        <translation>Название чата</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
</context>
<context>
    <name>SearchWidget</name>
    <message>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
</context>
<context>
    <name>StickerConfigItemWidget</name>
    <message>
        <source>%0 stickers</source>
        <translation>Стикеров: %0</translation>
    </message>
</context>
<context>
    <name>StickerConfigWidget</name>
    <message>
        <source>DONE</source>
        <translation>ГОТОВО</translation>
    </message>
    <message>
        <source>STICKERS</source>
        <translation>СТИКЕРЫ</translation>
    </message>
</context>
<context>
    <name>DevicesWindow</name>
    <message>
        <source>Device ID</source>
        <translation>ID устройства</translation>
    </message>
    <message>
        <source>Activity</source>
        <translation>Активность</translation>
    </message>
    <message>
        <source>Logged in</source>
        <translation>Вход выполнен</translation>
    </message>
    <message>
        <source>Device name</source>
        <translation>Имя устройства</translation>
    </message>
    <message>
        <source>Device info</source>
        <translation>Об устройстве</translation>
    </message>
    <message>
        <source>Last device IP</source>
        <translation>Последний IP-адрес</translation>
    </message>
    <message>
        <source>Last login time</source>
        <translation>Последний вход</translation>
    </message>
    <message>
        <source>Created</source>
        <translation>Создано</translation>
    </message>
    <message>
        <source>Delete device</source>
        <translation>Удалить устройство</translation>
    </message>
    <message>
        <source>Log device out</source>
        <translation>Выйти на устройстве</translation>
    </message>
    <message>
        <source>Lock device</source>
        <translation>Заблокировать устройство</translation>
    </message>
    <message>
        <source>Unlock device</source>
        <translation>Разблокировать устройство</translation>
    </message>
    <message>
        <source>Prevent adding new devices to account</source>
        <translation>Запретить добавление новых устройств в аккаунт</translation>
    </message>
    <message>
        <source> (Current device)</source>
        <translation> (это устройство)</translation>
    </message>
    <message>
        <source> (Locked)</source>
        <translation> (Заблокировано)</translation>
    </message>
    <message>
        <source>online</source>
        <translation>в сети</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>не в сети</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation>Что-то пошло не так</translation>
    </message>
    <message>
        <source>Incorrect password. Please try again.</source>
        <translation>Неверный пароль. Попробуйте ещё раз.</translation>
    </message>
    <message>
        <source>Enter your password to confirm this action</source>
        <translation>Введите пароль, чтобы подтвердить это действие</translation>
    </message>
    <message>
        <source>Delete deivce</source>
        <translation>Удаление устройства</translation>
    </message>
    <message>
        <source>Lock deivce</source>
        <translation>Блокировка устройства</translation>
    </message>
    <message>
        <source>Do you want to unlock device %0
</source>
        <translation>Разблокировать устройство %0?
</translation>
    </message>
    <message>
        <source>Do you want to Log device out on device %0</source>
        <translation>Выйти из аккаунта на устройстве %0?</translation>
    </message>
</context>
<context>
    <name>ProxySettingsWindow</name>
    <message>
        <source>Enable proxy</source>
        <translation>Использовать прокси</translation>
    </message>
    <message>
        <source>Proxy address:</source>
        <translation>Адрес прокси:</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Порт:</translation>
    </message>
    <message>
        <source>User:</source>
        <translation>Пользователь:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Пароль:</translation>
    </message>
    <message>
        <source>Type:</source>
        <translation>Тип:</translation>
    </message>
</context>
<context>
    <name>debug</name>
    <message>
        <source>debug options enable</source>
        <translation>включить отладочные возможности</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Connect to test server</source>
        <translation>Подключиться к тестовому серверу</translation>
    </message>
    <message>
        <source>test_server</source>
        <translation>тестовый_сервер</translation>
    </message>
    <message>
        <source>clear update cache.</source>
        <translation>очистить кэш обновлений.</translation>
    </message>
    <message>
        <source>force start copy of application</source>
        <translation>принудительно запустить копию приложения</translation>
    </message>
    <message>
        <source>start minimized.</source>
        <translation>запускать свёрнутым.</translation>
    </message>
</context>
</TS>
