{{%AUTOESCAPE context="HTML"}}<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{TITLE}} · velmark status</title>
<link rel="stylesheet" href="{{ROOT}}style.css">
<link rel="icon" href="data:,">
</head>
<body>
<header><a href="{{ROOT}}index.html">Package set status</a> · {{FILE}}</header>
<main>
