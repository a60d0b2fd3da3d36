{{%AUTOESCAPE context="HTML"}}</main>
<footer>Written by velmark site from {{FILE}}.</footer>
</body>
</html>
